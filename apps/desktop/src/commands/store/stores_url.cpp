/*
 * Accepts text only when url::parse succeeds, its scheme is exactly "https" and it carries no user
 * name or password.
 */
#include "commands/store/stores_url.hpp"

namespace quillmark::commands {

std::optional<url::Url> parse_https_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed || parsed->scheme != "https" || parsed->has_credentials()) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace quillmark::commands
