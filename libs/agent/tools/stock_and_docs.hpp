#pragma once
// The tools that ask the vendor platform: stock photo search and the
// developer documentation search. The turn runs them with its request state.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/output.hpp"
#include "agent/turn/stock_photo.hpp"
#include "base/result.hpp"

namespace quillmark {
class CancelToken;
}
namespace quillmark::http {
class Client;
}
namespace quillmark::host {
class Host;
}
namespace quillmark::agent {
struct RequestState;
}

namespace quillmark::stock {

// "Pixabay" for "pixabay", "Pexels" for "pexels", "Unsplash" for any other source.
std::string source_name(std::string_view source);
// "landscape", "portrait" or "square", with a fifth of slack either way.
std::string orientation_word(const StockPhoto& photo);
// One photo of a search answer: every member of its type (source may be
// missing); an error text naming the first member that is not.
Result<StockPhoto> parse_photo(const nlohmann::json& value);

// The theme's own photo snippet, which renders a stock value.
inline constexpr std::string_view kSnippetPath = "snippets/quillmark-stock-image.liquid";
// The most bytes a downloaded photo may have.
inline constexpr std::uint64_t kDownloadLimit = 15'728'640;

// "quillmark-<source>-<id>.<png|jpg>", the id reduced to ASCII letters, digits
// and "-" (at most 40 kept); png when the lower-cased address holds ".png".
std::string asset_file_name(const StockPhoto& photo);
// The text with "|", line feeds and carriage returns made spaces, trimmed.
std::string clean_field(std::string_view text);
// "url or asset|photographer|profile url|width|height|source": what the model
// puts in a text setting for the snippet to render.
std::string stock_value(const StockPhoto& photo);
// An https address on pixabay.com or one of its subdomains, with no "@" in
// its host.
bool is_pixabay_url(std::string_view address);
// Fetches a Pixabay photo: at most two redirects, each only to a Pixabay
// address (any other redirect is the answer), 30 s in all, a JPEG or PNG
// content type, at most kDownloadLimit bytes, not empty. The error is the
// reason in a few words. Cancelling `cancel` ends it at once ("the download
// was stopped").
Result<std::string> download(const http::Client& client, const std::string& url,
                             const CancelToken* cancel = nullptr);
// Records the photo's use in .quillmark/images.json, replacing an earlier
// entry of the same id. Failures are ignored.
void record_use(const std::filesystem::path& project, const StockPhoto& photo, std::int64_t unix_seconds);

}  // namespace quillmark::stock

namespace quillmark::tools {

namespace use_image {
// What the model reads back once the photo is ready: the stock value and the
// render line for the snippet, with the credit the source asks for.
std::string place(const stock::StockPhoto& photo, bool snippet_added);
// The snippet written to the theme the first time a photo is placed
// (tools/quillmark-stock-image.liquid, embedded by the build).
extern const std::string_view kSnippet;
// The answer when the merchant stops the request while the photo downloads:
// nothing is placed.
inline constexpr std::string_view kStopped = "The merchant stopped the request before the photo was downloaded.";
// Fetches a Pixabay photo's bytes, or the reason it failed.
using Download = std::function<Result<std::string>(const std::string& url)>;
// Places a photo found in this request: a Pixabay photo is downloaded into
// assets/ once, the snippet is added once, the use is reported and recorded.
// A download that fails once the request's cancel token is cancelled answers
// kStopped. `now` is the time in Unix seconds.
ToolOutput run(agent::RequestState& state, const nlohmann::json& args, const Download& download, std::int64_t now);
}  // namespace use_image


namespace find_image {
// The photo list the model reads back for one search.
std::string format_results(std::string_view query, const std::vector<stock::StockPhoto>& photos);
// Searches through the platform and remembers the photos found for the rest
// of the request (a later search adds to them).
ToolOutput run(agent::RequestState& state, const nlohmann::json& args);
}  // namespace find_image

// Searches the developer documentation through the platform.
ToolOutput search_docs(host::Host& host, const nlohmann::json& args);

}  // namespace quillmark::tools
