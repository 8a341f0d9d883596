#pragma once
// The outline of a theme's pages: every JSON template and section group with
// the section instances it places, in page order, and the library of sections a
// merchant can add (those with presets, and those added after the project was
// made). A pure function of the folder's content.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace quillmark::theme {

enum class SectionCategory { hero, product, collection, content };
std::string_view category_name(SectionCategory c);  // "hero", "product", "collection", "content"

struct SectionInstance {
  std::string id;    // key in the file's "sections" object
  std::string kind;  // the section type
  std::string name;
  bool disabled = false;
  std::uint32_t blocks = 0;  // members of its "blocks" object
  bool generated = false;
};

struct PageOutline {
  std::string file;  // "templates/product.json", "sections/header-group.json"
  std::string key;   // "product", "customers/account", "header-group"
  std::string name;
  std::vector<SectionInstance> sections;
};

struct LibrarySection {
  std::string kind;  // the section's stem
  std::string name;
  std::string path;  // "sections/faq.liquid"
  SectionCategory category = SectionCategory::content;
  bool generated = false;
};

struct ThemeOutline {
  std::vector<PageOutline> templates;
  std::vector<PageOutline> groups;
  std::vector<LibrarySection> library;
};

// `initial_sections`: the section stems the theme had when its project was made;
// empty means nothing counts as generated.
ThemeOutline sections_and_templates(const std::filesystem::path& root, const std::set<std::string>& initial_sections);

// The forms the interface reads: {"templates","groups","library"}; pages with
// "file","key","name","sections"; instances with "id","kind","name","disabled",
// "blocks","generated"; library entries with "kind","name","path","category","generated".
json::OrderedJson to_json(const ThemeOutline& outline);

namespace map {
// The people's name of a template key: "Home page" for index, "404 page",
// "Contact page", "Collections list", else the humanized key without "customers/".
std::string page_name(std::string_view key);
// The category of a section stem by the words in it.
SectionCategory section_category(std::string_view stem);
// index first, customers/… last, otherwise ascending bytes.
bool template_order(const std::string& a, const std::string& b);
// header… first, footer… last, otherwise ascending bytes.
bool group_order(const std::string& a, const std::string& b);
}  // namespace map

}  // namespace quillmark::theme
