/*
 * Finds placeholder copy a request introduced by comparing each changed file with its text at the
 * start commit. Page JSON under templates/ or sections/ goes through changed_instances, which
 * checks settings of new or altered sections and blocks against their schemas. Every file then
 * goes through added_phrases, which searches only lines absent from the old text. Findings collect
 * in one vector that placeholders turns into a single message.
 */
#include "agent/checks/placeholders.hpp"

#include <fmt/format.h>

#include <unordered_set>
#include <vector>

#include "agent/checks/changed.hpp"
#include "agent/tools_labels.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "theme/lenient_json.hpp"
#include "theme/schema_lookups.hpp"
#include "theme/theme_files.hpp"

namespace quillmark::checks {

namespace {

namespace fs = std::filesystem;
using json::Json;

// Every path outside locales/ qualifies; inside it only names starting with locales/en.default do,
// so translations are skipped.
bool is_candidate(std::string_view path) {
  return !path.starts_with("locales/") || path.starts_with("locales/en.default");
}

// Page templates and section group files; other files only get the added-line search.
bool is_page_json(std::string_view path) {
  return (path.starts_with("templates/") || path.starts_with("sections/")) && path.ends_with(".json");
}

// The schema of a section or block file named by an instance's type; null when
// the type is no handle or the file has no schema.
Json schema_of(const fs::path& project, std::string_view folder, const std::string* type) {
  // The type becomes a file name, so anything that isn't a valid handle is refused before reading.
  // A missing file or an unparsable schema gives a null Json.
  if (!type || !theme::is_valid_handle(*type)) return Json();
  auto text = read_changed(project, fmt::format("{}/{}.liquid", folder, *type));
  if (!text) return Json();
  return theme::parse_schema(*text).value_or(Json());
}

// The definition of a block type in a section schema's "blocks" list.
const Json* block_definition(const Json& section_schema, const std::string* type) {
  const Json* blocks = theme::member(section_schema, "blocks");
  // A null type or a schema without a blocks array finds nothing; the first entry with the same
  // type wins.
  if (!type || !blocks || !blocks->is_array()) return nullptr;
  for (const auto& b : *blocks) {
    const std::string* t = theme::string_member(b, "type");
    if (t && *t == *type) return &b;
  }
  return nullptr;
}

// Sample copy in the sections of a page file whose value differs from the
// start, and in their changed blocks.
void changed_instances(const fs::path& project, const std::string& path, const std::optional<std::string>& old_text,
                       const std::string& new_text, const Json& locale, std::vector<std::string>& findings) {
  const auto now = theme::parse_lenient(new_text);
  if (!now) return;
  // A missing or unparsable old text becomes null, so no old section matches and every section is
  // checked.
  const Json before = old_text ? theme::parse_lenient(*old_text).value_or(Json()) : Json();
  const Json* sections = theme::member(*now, "sections");
  if (!sections || !sections->is_object()) return;
  const Json* old_sections = theme::member(before, "sections");
  const std::string where = tools::describe_path(path);
  for (const auto& [key, section] : sections->items()) {
    const Json* old_section = old_sections ? theme::member(*old_sections, key) : nullptr;
    // A section equal to its old value is skipped whole, blocks included; a section new to the
    // file is always checked.
    if (old_section && *old_section == section) continue;
    const std::string* type = theme::string_member(section, "type");
    const Json schema = schema_of(project, "sections", type);
    const std::string name = theme::display_name(locale, schema, type ? *type : "");
    for (const auto& t : theme::placeholder_settings(theme::settings_of(section), schema, name, locale))
      findings.push_back(fmt::format("{}: {} on {}", key, t, where));

    const Json* blocks = theme::member(section, "blocks");
    if (!blocks || !blocks->is_object()) continue;
    const Json* old_blocks = old_section ? theme::member(*old_section, "blocks") : nullptr;
    for (const auto& [block_key, block] : blocks->items()) {
      const Json* old_block = old_blocks ? theme::member(*old_blocks, block_key) : nullptr;
      // Only blocks that are new or differ from the same key in the old section are checked.
      if (old_block && *old_block == block) continue;
      const std::string* block_type = theme::string_member(block, "type");
      // A block defined inside the section schema takes precedence; otherwise the type names a
      // file under blocks/.
      const Json* inline_definition = block_definition(schema, block_type);
      const Json definition = inline_definition ? *inline_definition : schema_of(project, "blocks", block_type);
      const std::string block_name = theme::display_name(locale, definition, block_type ? *block_type : "");
      for (const auto& t : theme::placeholder_settings(theme::settings_of(block), definition, block_name, locale))
        findings.push_back(fmt::format("{} › {}: {} on {}", key, block_key, t, where));
    }
  }
}

// The phrases in the lines of the new text that were not lines of the old.
void added_phrases(const std::string& path, const std::optional<std::string>& old_text, const std::string& new_text,
                   std::vector<std::string>& findings) {
  // The views point into `old`, so it must outlive them.
  const std::string_view old = old_text ? std::string_view(*old_text) : std::string_view();
  // Lines are compared as a set, so a line that already existed anywhere in the old text, even
  // elsewhere, is not counted as added.
  const auto old_lines = lines_of(old);
  const std::unordered_set<std::string_view> before(old_lines.begin(), old_lines.end());
  std::string added;
  bool first = true;
  for (const auto line : lines_of(new_text)) {
    if (before.contains(line)) continue;
    if (!first) added += '\n';
    first = false;
    added += line;
  }
  if (added.empty()) return;
  const std::string lowered = text::to_lower(added);
  // Each phrase is reported at most once per file, however often it appears.
  for (const auto phrase : PLACEHOLDER_PHRASES)
    if (lowered.find(phrase) != std::string::npos) findings.push_back(fmt::format("{}: \"{}\"", path, phrase));
}

}  // namespace

std::optional<std::string> placeholders(const fs::path& project, const std::set<std::string>& changed,
                                        const std::optional<std::string>& start_commit) {
  if (!start_commit) return std::nullopt;
  std::vector<std::string> findings;
  std::optional<Json> locale;
  for (const auto& path : changed) {
    // The cap is checked before each file, so one file can push the list past it; findings_message
    // receives the cap too.
    if (findings.size() >= kPlaceholderFindings) break;
    if (!is_candidate(path) || !is_safe_changed(project, path)) continue;
    const auto old_text = text_at(project, *start_commit, path);
    // A file read_changed cannot read is treated as empty text.
    const std::string new_text = read_changed(project, path).value_or("");
    if (is_page_json(path)) {
      // The English schema locale is read at most once per call, and only when a page file
      // appears; if it is missing it stays a null Json.
      if (!locale) {
        const auto text = read_changed(project, "locales/en.default.schema.json");
        locale = text ? theme::parse_lenient(*text).value_or(Json()) : Json();
      }
      changed_instances(project, path, old_text, new_text, *locale, findings);
    }
    added_phrases(path, old_text, new_text, findings);
  }
  return findings_message(
      std::move(findings), kPlaceholderFindings, "[Quillmark] Shoppers would see placeholder text, which looks unfinished:",
      "Set real copy for this store (what it sells, in the merchant's voice; see The store under Project). A setting "
      "you didn't set shows the theme's default, so set it where the section or block is used; to hide an optional "
      "button or line, set it to \"\". Text marked \"Example\" counts too: write the finished copy. Facts only the "
      "merchant knows (a discount code, real reviews, numbers) come from the store data or the merchant (ask_user, if "
      "you haven't asked yet); if you still don't have one, set it to \"\" so it hides, never invent it. Then "
      "summarize again.");
}

}  // namespace quillmark::checks
