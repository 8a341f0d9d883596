#pragma once
// The list of store pages the preview's picker offers.
#include <chrono>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/url.hpp"
#include "preview/state.hpp"
#include "preview/view.hpp"

namespace quillmark::http {
class Client;
}

namespace quillmark::preview {

// The first string `handle` among the elements of the list under `key` of the
// JSON body at `target`, whatever the answer's status; none on any failure.
std::optional<std::string> first_handle(const http::Client& client, const Result<url::Url>& target,
                                        const std::string& key, std::chrono::milliseconds limit);
// The ten entries (nine without a product handle), in the picker's order.
json::OrderedJson pages_list(const std::optional<std::string>& product, const std::optional<std::string>& collection);
// Waits for the server's address (timing.pages_attempts looks), then asks it
// for one product and five collections.
json::OrderedJson preview_pages(PreviewServer& server, const Timing& timing);

}  // namespace quillmark::preview
