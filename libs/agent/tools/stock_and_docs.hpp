#pragma once
// The tools that ask the vendor platform: stock photo search and the
// developer documentation search. The turn runs them with its request state.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/output.hpp"
#include "agent/turn/stock_photo.hpp"
#include "base/result.hpp"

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

}  // namespace quillmark::stock

namespace quillmark::tools {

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
