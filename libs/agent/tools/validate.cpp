/*
 * Validates a written theme file by its path's ending. A .json file must parse leniently unless
 * the caller passes its already-parsed value. A .liquid file goes through a textual scan of its {%
 * %} tags, which counts openings of block tags against their end tags, and then a JSON check of
 * its schema block. Any other file has no problems, and the problems come back sorted.
 */
#include "agent/tools/validate.hpp"

#include <algorithm>
#include <cstdint>
#include <map>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "theme/lenient_json.hpp"

namespace quillmark::tools {

namespace {

// Dashes count as padding, so a whitespace-control tag like "{%- if x -%}" is named "if".
bool white_space_or_dash(std::int32_t c) { return c == '-' || text::is_white_space(c); }

// The first word of a tag's inside, after trimming white space and dashes.
std::string tag_name(std::string_view inside) {
  std::string trimmed = text::trim_if(inside, white_space_or_dash);
  std::size_t i = 0;
  // Steps one character at a time and stops at the first white space, so "if x > 1" gives "if"; a
  // tag with no white space is its own name.
  while (i < trimmed.size()) {
    std::size_t at = i;
    std::int32_t c = text::next_char(trimmed, i);
    if (text::is_white_space(c)) return trimmed.substr(0, at);
  }
  return trimmed;
}

bool is_block_tag(std::string_view name) {
  return std::find(LIQUID_BLOCK_TAGS.begin(), LIQUID_BLOCK_TAGS.end(), name) != LIQUID_BLOCK_TAGS.end();
}

std::vector<std::string> check_liquid(std::string_view content) {
  std::vector<std::string> problems;
  std::map<std::string, long long> counts;
  std::size_t pos = 0;
  while (true) {
    std::size_t open = content.find("{%", pos);
    if (open == std::string_view::npos) break;
    std::size_t close = content.find("%}", open + 2);
    if (close == std::string_view::npos) {
      problems.emplace_back("A `{%` tag is never closed with `%}`.");
      break;
    }
    std::string name = tag_name(content.substr(open + 2, close - open - 2));
    // A name starting "end" counts as an end tag only when the rest is a block tag: "endfor"
    // lowers the "for" count, while "endpoint" counts as nothing.
    if (!name.starts_with("end")) {
      if (is_block_tag(name)) ++counts[name];
    } else if (is_block_tag(std::string_view(name).substr(3))) {
      --counts[name.substr(3)];
    }
    pos = close + 2;
  }
  // Two "{% if %}" against one "{% endif %}" leave if at 1 and report one extra opening; a count
  // of zero reports nothing.
  for (const auto& [tag, count] : counts) {
    if (count > 0) problems.push_back(fmt::format("`{{% {} %}}` is opened {} more time(s) than it's closed.", tag, count));
    if (count < 0)
      problems.push_back(fmt::format("`{{% end{} %}}` appears {} more time(s) than `{{% {} %}}`.", tag, -count, tag));
  }
  // The schema is checked only when both "schema" and "endschema" appear in the text and
  // parse_schema fails.
  if (content.find("schema") != std::string_view::npos && !theme::parse_schema(content) &&
      content.find("endschema") != std::string_view::npos)
    problems.emplace_back("The {% schema %} block isn't valid JSON.");
  // std::sort on strings orders them by bytes, which keeps the result independent of scan order.
  std::sort(problems.begin(), problems.end());
  return problems;
}

}  // namespace

namespace validate {

std::vector<std::string> check_file(std::string_view path, std::string_view content) {
  return check_file(path, content, nullptr);
}

std::vector<std::string> check_file(std::string_view path, std::string_view content, const json::Json* parsed) {
  if (path.ends_with(".json")) {
    // A non-null parsed means the caller already read the value, so no parse is tried and no
    // problem is reported.
    if (!parsed && !theme::parse_lenient(content)) return {"This JSON doesn't parse."};
    return {};
  }
  if (path.ends_with(".liquid")) return check_liquid(content);
  return {};
}

}  // namespace validate

}  // namespace quillmark::tools
