/*
 * Turns a rendered storefront page into plain text and scans that text for two kinds of trouble.
 * html_to_text drops the markup, replaces a few entities and collapses white space.
 * find_liquid_errors and detect_upload_errors both work on its output, so messages are matched on
 * visible text rather than on markup.
 */
#include "shopify/page_check.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace quillmark::page_check {

namespace {

// `needle` (lower-case ASCII) in `hay` from `from`, ASCII case-insensitively.
std::size_t find_ascii_ci(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    bool match = true;
    for (std::size_t j = 0; j < needle.size() && match; ++j) {
      char c = hay[i + j];
      // Only `hay` is folded to lower case, so `needle` must already be lower-case: "</SCRIPT>" in
      // the page matches the needle "</script>".
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == needle[j];
    }
    if (match) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string html_to_text(std::string_view html) {
  std::string out;
  std::size_t pos = 0;
  while (pos < html.size()) {
    std::size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) break;
    out.append(html.substr(pos, lt - pos));
    // The space keeps words of neighbouring elements apart: "<p>a</p><p>b</p>" becomes "a b" after
    // collapsing.
    out += ' ';
    // Eight characters cover "<script" and "<style", lower-cased so "<SCRIPT" is also treated as a
    // script.
    std::string head = text::ascii_lower(html.substr(lt, 8));
    std::string_view marker = ">";
    if (head.rfind("<script", 0) == 0)
      marker = "</script>";
    else if (head.rfind("<style", 0) == 0)
      marker = "</style>";
    // The search starts at the tag's own '<', so a '>' inside a script body does not end the skip;
    // only the closing marker does.
    std::size_t end = find_ascii_ci(html, marker, lt);
    if (end == std::string_view::npos) {
      pos = html.size();  // an unclosed tag drops the rest of the page
      break;
    }
    pos = end + marker.size();
  }
  // The text after the last tag is kept.
  if (pos < html.size()) out.append(html.substr(pos));
  text::replace_all(out, "&lt;", "<");
  text::replace_all(out, "&gt;", ">");
  text::replace_all(out, "&quot;", "\"");
  text::replace_all(out, "&#39;", "'");
  text::replace_all(out, "&#039;", "'");
  text::replace_all(out, "&#x27;", "'");
  // "&amp;" is replaced last, so "&amp;lt;" ends as "&lt;" and not "<".
  text::replace_all(out, "&amp;", "&");
  return text::collapse_white_space(out);
}

std::vector<std::string> find_liquid_errors(std::string_view html, const std::vector<std::string>& changed) {
  std::vector<std::string> kept;
  // With no changed files no message can qualify, so the page is not even converted.
  if (changed.empty()) return kept;
  std::vector<std::string> stems;
  for (const auto& path : changed) {
    auto dot = path.rfind('.');
    // The stem drops the last extension: "sections/header.liquid" gives "sections/header", which
    // then has to appear inside the message.
    stems.push_back(dot == std::string::npos ? path : path.substr(0, dot));
  }
  const std::string text = html_to_text(html);
  std::size_t at = 0;
  while ((at = text.find("Liquid", at)) != std::string::npos) {
    std::string_view rest = std::string_view(text).substr(at);
    if (rest.rfind("Liquid error", 0) == 0 || rest.rfind("Liquid syntax error", 0) == 0) {
      // A message is the next 240 characters from "Liquid", so it may run into the following text;
      // repeats are detected on that whole excerpt.
      std::string candidate = text::take_chars(rest, 240);
      bool names_changed = std::any_of(stems.begin(), stems.end(), [&](const std::string& stem) {
        return candidate.find(stem) != std::string::npos;
      });
      if (names_changed && std::find(kept.begin(), kept.end(), candidate) == kept.end())
        kept.push_back(std::move(candidate));
    }
    // Skipping the six letters of "Liquid" makes the next search start after this hit.
    at += 6;
  }
  // All qualifying messages are gathered first, so the six kept are the first six in page order.
  if (kept.size() > 6) kept.resize(6);
  return kept;
}

std::optional<std::string> detect_upload_errors(std::string_view html) {
  // The raw page is checked first, so ordinary pages are never converted.
  if (html.find("Failed to Upload Theme Files") == std::string_view::npos) return std::nullopt;
  const std::string text = html_to_text(html);
  std::string_view part = text;
  auto at = part.find("Upload Errors");
  // Without an "Upload Errors" heading the whole page text is returned.
  if (at != std::string_view::npos) part = part.substr(at + std::string_view("Upload Errors").size());
  return text::take_chars(text::trim(part), 1500);
}

}  // namespace quillmark::page_check
