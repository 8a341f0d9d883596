#pragma once
// The handler of quillmark: links for the user's desktop. The browser sign-in
// ends on a quillmark: link, which the desktop hands to whatever program is
// the default for x-scheme-handler/quillmark. A program that was built but
// never installed has no such entry, so at start it claims the scheme for the
// user: a desktop entry for its own path under $XDG_DATA_HOME/applications,
// made the default through GIO. Called by the program's entry point only.
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace quillmark::shell {

inline constexpr const char* kLinkScheme = "quillmark";
// The desktop id of the entry (the application id, as the desktop expects).
inline constexpr const char* kDesktopId = "app.quillmark.desktop.desktop";

enum class LinkHandler {
  Works,      // a handler whose program exists: nothing written
  Claimed,    // the entry was written and made the default
};

// Makes `program` (an absolute path) the user's handler of quillmark: links
// unless a working one is registered: one whose program exists (this program,
// or another copy of Quillmark, installed or not, which hands a link to the
// running instance). Errors: the entry or the default could not be written.
Result<LinkHandler> claim_link_scheme(const std::filesystem::path& program);

// The desktop entry that starts `program` with a link.
std::string desktop_entry_for(const std::filesystem::path& program);

}  // namespace quillmark::shell
