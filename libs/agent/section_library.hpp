#pragma once
// The section library: sixteen ready-made theme sections carried in the
// program. One table serves the interface's catalogue (section_templates_list)
// and the agent turn, which matches a request against the keywords and
// installs the matched section's Liquid source as "sections/qm-<id>.liquid".
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace quillmark::section_library {

struct SectionTemplate {
  std::string_view id;           // lower-case words joined by hyphens
  std::string_view title;        // the name shown in the library
  std::string_view description;  // one sentence shown under the title
  std::string_view category;     // "Social proof", "Selling", "Story", "Media" or "Products"
  std::span<const std::string_view> tags;  // "text", "photos", "products", "interactive"
  // What only the merchant can tell for the content to be true; may be empty.
  std::string_view needs;
  // Phrases a request may contain, in matching order. A leading "=" asks for
  // the words as one consecutive phrase; otherwise all words in any order.
  std::span<const std::string_view> keywords;
  std::string_view liquid;  // the whole section file, schema included
};

// SECTION_TEMPLATES: the sixteen entries in table order (the order of the
// listing and of keyword matching, where a later entry wins a tie).
std::span<const SectionTemplate> section_templates();

// The entry with this id, or nullptr.
const SectionTemplate* find_section_template(std::string_view id);

// "sections/qm-<id>.liquid": where the section lives in a theme.
std::string section_file(const SectionTemplate& entry);
// "qm-<id>": the section's type in a template.
std::string section_type(const SectionTemplate& entry);
// Whether anything (a file, a folder, a link) is at section_file in the
// project folder; a failed look counts as absent.
bool is_installed(const std::filesystem::path& project_folder, const SectionTemplate& entry);

// The catalogue for a project folder: one object per entry in table order,
// with the keys id, title, description, category, tags, keywords (leading
// "=" removed), installed (anything exists at section_file in the folder)
// and usable (the theme is of the classic kind, the same for every entry).
// Never fails: a folder that cannot be read gives installed and usable false.
json::OrderedJson section_templates_list(const std::filesystem::path& project_folder);

}  // namespace quillmark::section_library
