#pragma once
// Checks of a storefront page rendered from the local theme: Liquid errors
// that concern the files just changed, and the platform's page listing files
// it refused to upload.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::page_check {

// The page's text: tags dropped (script and style elements whole; an unclosed
// one drops the rest of the page), a few entities replaced, white space
// collapsed.
std::string html_to_text(std::string_view html);

// At most six "Liquid error" / "Liquid syntax error" messages (240 characters
// each) that name the stem of a changed file, in page order, without repeats.
std::vector<std::string> find_liquid_errors(std::string_view html, const std::vector<std::string>& changed);

// The text after "Upload Errors" (at most 1,500 characters) of a page that
// says "Failed to Upload Theme Files"; none for any other page.
std::optional<std::string> detect_upload_errors(std::string_view html);

}  // namespace quillmark::page_check
