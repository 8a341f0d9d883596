#pragma once
// The before-and-after glance of a small request: after the change, a
// screenshot of the part of the page that changed, beside the same view
// before it, with a vision model's verdict on whether the page shows what the
// merchant asked for. It only informs the merchant (a glance card) and appends
// a line to .quillmark/glance.jsonl; it never sends the model back. About one
// glance in ten also asks the platform's small decision model, whose score is
// logged beside the verdict.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/turn_event.hpp"

namespace quillmark::catalog {
struct Catalog;
}

namespace quillmark::agent {
struct RequestState;
}

namespace quillmark::glance {

inline constexpr std::array<std::string_view, 10> GLANCE_SKIP_WORDS = {
    "hover", "drawer", "popup", "pop-up", "modal", "checkout", "phone", "mobile", "animation", "email"};
inline constexpr std::string_view kLogPath = ".quillmark/glance.jsonl";
inline constexpr std::size_t kMissing = 4;
inline constexpr std::size_t kMissingChars = 240;
inline constexpr unsigned kMaxTokens = 600;
inline constexpr std::string_view kMerchantsView = "merchant's view";
inline constexpr std::string_view kChangedSection = "changed section";

inline constexpr std::string_view kPrompt =
    "You check one change to a Shopify store page. You get the merchant's request (what they wanted and how they'll "
    "know it's done), a screenshot of the part of the page after the change, and sometimes the same view before "
    "it.\n\nJudge only what a screenshot can show: whether each \"done when\" point is visible on the page, roughly "
    "as described. Screenshots are weak at exact colours, sizes, spacing and counts, so don't fail a change over "
    "those. Something that only shows on hover, in a drawer or menu, on a phone, or on another page can't be seen "
    "here: count it as done.\n\nSay \"done\" when the page shows what was asked, or when you can't tell. Say "
    "\"not_done\" only when something asked for is clearly missing or clearly wrong, and name it in plain "
    "words.\n\nAnswer with report_glance.";

// What the vision model said: a verdict and at most four missing points.
struct GlanceReport {
  std::string verdict;
  std::vector<std::string> missing;
  bool operator==(const GlanceReport&) const = default;
};

// True when the brief has no done-when point, nothing changed, no changed path
// can show on a page, or the goal and place name something a screenshot of
// the page cannot show (a skip word).
bool should_skip(const turn::Brief& brief, const std::set<std::string>& changed);

// The ids of the after fingerprint's sections that are new or changed, in
// after order; none when the fingerprints are of different pages.
std::optional<std::vector<std::string>> section_changes(const nlohmann::json& before, const nlohmann::json& after);

// A file whose change shows in any view of the page: assets/, layout/ or the
// theme's settings values.
bool is_view_file(std::string_view path);

// The chat request to the checker model `model`, forcing report_glance; the
// screenshots in base64.
nlohmann::json request(const turn::Brief& brief, const std::optional<std::string>& before, const std::string& after,
                       std::string_view model);
nlohmann::json report_glance_definition();
// The same question for the decision model: texts as plain strings.
nlohmann::json decide_state(const turn::Brief& brief, const std::optional<std::string>& before,
                            const std::string& after);
nlohmann::json decide_questions();

// The reply's first report_glance call; none without one or without a text verdict.
std::optional<GlanceReport> parse_report(const nlohmann::json& message);

// Appends one line to the project's glance.jsonl (its folder made when
// missing, the file kept out of git through .git/info/exclude); `at` in Unix
// seconds. Errors are ignored.
void log(const std::filesystem::path& project, const turn::Brief& brief, std::string_view shot,
         const GlanceReport& report, std::optional<double> score, std::uint64_t at);

}  // namespace quillmark::glance

namespace quillmark::checks {

// The glance of a request (the driver has set glance done): takes the before
// capture out of the state, sends the card and logs the verdict; nothing at
// all when a condition fails or the after picture cannot be had. Blocks.
void glance(agent::RequestState& state, const catalog::Catalog& catalog);

}  // namespace quillmark::checks
