/*
 * Checks that keep the preview on the store: comparing origins, the path shown, the shape of a
 * store path and of a section id, and whether an address is the local dev server.
 */
#include "preview/urls.hpp"

namespace quillmark::preview {

bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::string page_path(const url::Url& u) { return u.path_and_query(); }

bool is_store_path(std::string_view text) {
  // Refuses control bytes, DEL and the UTF-8 form of U+0080 to U+009F, byte by byte; other
  // non-ASCII bytes pass. The limit is 500 bytes.
  if (text.empty() || text.size() > 500 || text.front() != '/') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F are written C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

bool is_section_id(std::string_view text) {
  if (text.empty() || text.size() > 200) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Any port is accepted, but one must be given; a host written as "localhost" fails.
bool is_dev_server(const url::Url& u) { return u.scheme == "http" && u.host == "127.0.0.1" && u.port.has_value(); }

}  // namespace quillmark::preview
