#pragma once
// Pictures for models that cannot see: before a request goes to such a model,
// every picture in its messages is replaced by a description that a seeing
// model wrote. Each distinct picture is described once per turn.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "protocol/catalog.hpp"

namespace quillmark::host {
class Host;
}

namespace quillmark::images {

inline constexpr std::string_view kSystemText =
    "You describe images for a Shopify theme developer who can't see them and will build or check a store page "
    "from your words alone. Be concrete and complete; never guess beyond what's visible.";
inline constexpr std::string_view kScreenshotPrompt =
    "This is a screenshot of the merchant's store preview. Describe what's visible top to bottom (each section, "
    "its layout, text, images, colors), and point out anything that looks broken: overlapping or cut-off text, "
    "empty image areas, misaligned parts, placeholder text.";
inline constexpr std::string_view kDesignPrompt =
    "This is a design the merchant wants their store to look like. Describe it top to bottom, part by part: what "
    "each part is, its layout (columns, alignment, full width or contained, sticky or not), approximate sizes and "
    "spacing, colors (approximate hex), type (serif or sans, weight, size), what the images show, buttons, badges, "
    "icons and stars, and every visible text exactly as written.";
inline constexpr std::string_view kFailureText = "(This image couldn't be described.)";
inline constexpr std::string_view kPreviewMarker = "store preview";
inline constexpr unsigned kMaxTokens = 2000;

// The turn's descriptions, by the picture's URL text (a data URL): an exact key,
// so two pictures never share a description.
using DescriptionCache = std::unordered_map<std::string, std::string>;

// "[Screenshot, described for you because you can't see images:]\n<description>"
// (or "Image" as the kind).
std::string replacement_text(std::string_view kind, std::string_view description);

// Replaces, in place, every image part of the messages by its description when
// `model` (an id, optionally "@" and an effort) is a catalog model that cannot
// see images; nothing otherwise. Descriptions are asked one after another from
// the catalog's describing model through the host; a failed or empty one is the
// failure text, cached like any other.
void describe(std::string_view model, std::vector<json::Json>& messages, DescriptionCache& cache, host::Host& host,
              const catalog::Catalog& catalog = catalog::load_catalog());

}  // namespace quillmark::images
