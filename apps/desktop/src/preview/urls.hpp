#pragma once
// The preview's rules for addresses and paths, over the program's one URL reader.
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace quillmark::preview {

// Equal scheme, equal host (both absent or the same text) and equal explicit
// port (the scheme's default counts as none).
bool same_origin(const url::Url& a, const url::Url& b);
// The path and, when there is a query, "?" and the query; never the fragment.
std::string page_path(const url::Url& u);
// 1 to 500 bytes, "/" first, no control character (below U+0020, U+007F to U+009F).
bool is_store_path(std::string_view text);
// 1 to 200 bytes of ASCII letters, digits, "-" and "_".
bool is_section_id(std::string_view text);
// An address of the local theme development server: http, host 127.0.0.1,
// an explicit port.
bool is_dev_server(const url::Url& u);

}  // namespace quillmark::preview
