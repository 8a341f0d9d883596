/*
 * Builds a synthetic theme on disk for benchmarks that read a whole theme. The string builders
 * `section_schema`, `section_liquid` and `block_liquid` return file bodies, `generate_theme`
 * writes them plus locales, groups, templates, settings, snippets and CSS through `put`, and
 * `BenchTheme` chooses between an existing folder and a generated one. In the fmt format strings
 * `{{` and `}}` produce literal braces, so `{{{{` yields Liquid's `{{`.
 */
#pragma once
// A generated theme for the benchmarks that read a whole theme (the theme map,
// the outline, the system prompt).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <stdlib.h>

namespace quillmark::bench {

namespace fsys = std::filesystem;

// Creates any missing parent folders first, then truncates and writes the file in binary mode so
// newlines are written unchanged. A failure to create a folder throws, but a failed write is not
// reported.
inline void put(const fsys::path& path, const std::string& text) {
  fsys::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Returns the JSON object placed inside a section's schema tag, with `{0}` replaced by `i`
// throughout.
inline std::string section_schema(int i) {
  std::string settings = fmt::format(
      R"(    {{ "type": "inline_richtext", "id": "heading", "label": "t:sections.s{0}.settings.heading.label", "default": "Heading {0}" }},
    {{ "type": "richtext", "id": "text", "label": "t:sections.s{0}.settings.text.label" }},
    {{ "type": "image_picker", "id": "image", "label": "Image" }},
    {{ "type": "select", "id": "layout", "label": "Layout", "options": [ {{ "value": "left" }}, {{ "value": "right" }}, {{ "value": "center" }} ], "default": "left" }},
    {{ "type": "color_scheme", "id": "color_scheme", "label": "t:sections.all.colors.label", "default": "scheme-1" }},
    {{ "type": "range", "id": "padding_top", "min": 0, "max": 100, "step": 4, "unit": "px", "label": "t:sections.all.padding.padding_top", "default": 36 }},
    {{ "type": "range", "id": "padding_bottom", "min": 0, "max": 100, "step": 4, "unit": "px", "label": "t:sections.all.padding.padding_bottom", "default": 36 }},
    {{ "type": "checkbox", "id": "full_width", "label": "Full width", "default": false }},
    {{ "type": "url", "id": "link", "label": "Link" }},
    {{ "type": "text", "id": "button_label", "label": "Button label", "default": "Shop now" }})",
      i);
  // When `i % 3 == 0` the section accepts only theme and app blocks; otherwise it declares three
  // typed blocks plus app blocks.
  std::string blocks = i % 3 == 0 ? R"(    { "type": "@theme" }, { "type": "@app" })"
                                  : R"(    { "type": "heading", "name": "Heading", "settings": [ { "type": "text", "id": "heading", "label": "Heading" } ] },
    { "type": "text", "name": "Text", "settings": [ { "type": "richtext", "id": "text", "label": "Text" } ] },
    { "type": "button", "name": "Button", "settings": [ { "type": "text", "id": "label", "label": "Label" }, { "type": "url", "id": "link", "label": "Link" } ] },
    { "type": "@app" })";
  // Presets are left out when `i % 4 == 0`, and the category is Text for odd `i`. For example, i=5
  // gets typed blocks and category Text, while i=12 gets only theme and app blocks and no presets.
  std::string presets = i % 4 == 0 ? "" : fmt::format(R"(,
  "presets": [ {{ "name": "t:sections.s{0}.name", "category": "{1}" }} ])",
                                                      i, i % 2 ? "Text" : "Image");
  return fmt::format(R"({{
  "name": "t:sections.s{0}.name",
  "tag": "section",
  "settings": [
{1}
  ],
  "blocks": [
{2}
  ]{3}
}})",
                     i, settings, blocks, presets);
}

inline std::string section_liquid(int i) {
  std::string body = fmt::format(
      "{{% style %}}\n  .section-{{{{ section.id }}}} {{ padding-top: {{{{ section.settings.padding_top }}}}px; "
      "padding-bottom: {{{{ section.settings.padding_bottom }}}}px; gap: var(--spacing-md); color: "
      "var(--color-foreground); }}\n{{% endstyle %}}\n"
      "<div class=\"section-{{{{ section.id }}}} color-{{{{ section.settings.color_scheme }}}} s{0}\">\n",
      i);
  // Adds 60 rows, each rendering the icon snippet, so that every section file has a realistic
  // size.
  for (int k = 0; k < 60; ++k)
    body += fmt::format("  <div class=\"row row-{}\">{{{{ section.settings.heading }}}} {{% render 'icon', name: 'i{}' %}}</div>\n", k, k);
  body += "  {%- for block in section.blocks -%}\n    {% render 'button', label: block.settings.label %}\n  {%- endfor -%}\n</div>\n\n";
  return body + "{% schema %}\n" + section_schema(i) + "\n{% endschema %}\n";
}

inline std::string block_liquid(int i) {
  return fmt::format(
      "<div class=\"block-{0}\" style=\"gap: var(--spacing-sm); color: var(--color-foreground)\" "
      "{{{{ block.shopify_attributes }}}}>{{{{ block.settings.text }}}}{{% content_for 'blocks' %}}</div>\n\n"
      "{{% schema %}}\n{{\n  \"name\": \"t:blocks.b{0}.name\",\n  \"blocks\": [ {{ \"type\": \"@theme\" }} ],\n"
      "  \"settings\": [\n    {{ \"type\": \"text\", \"id\": \"text\", \"label\": \"t:blocks.b{0}.settings.text\", \"default\": \"Text\" }},\n"
      "    {{ \"type\": \"range\", \"id\": \"gap\", \"min\": 0, \"max\": 40, \"unit\": \"px\", \"label\": \"Gap\", \"default\": 12 }}\n  ],\n"
      "  \"presets\": [ {{ \"name\": \"t:blocks.b{0}.name\" }} ]\n}}\n{{% endschema %}}\n",
      i);
}

// A generated theme in a new temporary folder: `section_count` sections
// and `block_count` theme blocks with realistic schemas (settings, blocks, presets,
// translation keys), two section groups, 30 templates of 8 sections each,
// snippets, a large CSS file and a schema translation file.
inline fsys::path generate_theme(int section_count, int block_count) {
  // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder. A failure
  // aborts the run rather than throwing.
  std::string pattern = (fsys::temp_directory_path() / "qm-theme-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  fsys::path root = pattern;
  std::string locale_sections, locale_blocks;
  // The loop runs up to the larger count, so locale entries are written for every index, even past
  // `section_count` or `block_count`.
  for (int i = 0; i < std::max(section_count, block_count); ++i) {
    if (i < section_count) put(root / fmt::format("sections/s{}.liquid", i), section_liquid(i));
    // Every tenth block file gets a leading underscore: index 0 gives `_b0.liquid`, 10 gives
    // `_b10.liquid`, and 3 gives `b3.liquid`.
    if (i < block_count) put(root / fmt::format("blocks/{}b{}.liquid", i % 10 == 0 ? "_" : "", i), block_liquid(i));
    // The separator is empty for i=0, so the joined entries never start with a comma.
    locale_sections += fmt::format(
        R"({}"s{}": {{ "name": "Section {}", "settings": {{ "heading": {{ "label": "Heading" }}, "text": {{ "label": "Text" }} }} }})",
        i ? ",\n    " : "", i, i);
    locale_blocks += fmt::format(R"({}"b{}": {{ "name": "Block {}", "settings": {{ "text": "Text" }} }})", i ? ",\n    " : "", i, i);
  }
  put(root / "locales/en.default.schema.json",
      fmt::format("{{\n  \"sections\": {{\n    \"all\": {{ \"colors\": {{ \"label\": \"Color scheme\" }}, \"padding\": "
                  "{{ \"padding_top\": \"Top\", \"padding_bottom\": \"Bottom\" }} }},\n    {}\n  }},\n  \"blocks\": {{\n    {}\n  }}\n}}\n",
                  locale_sections, locale_blocks));
  // Each group file starts with a comment line and holds one section of type s1.
  for (const char* group : {"header-group", "footer-group"})
    put(root / fmt::format("sections/{}.json", group),
        fmt::format("/* group */\n{{ \"type\": \"{0}\", \"name\": \"{0}\", \"sections\": {{ \"a\": {{ \"type\": \"s1\" }} }}, "
                    "\"order\": [\"a\"] }}\n",
                    group));
  for (int t = 0; t < 30; ++t) {
    std::string sections, order;
    for (int k = 0; k < 8; ++k) {
      // The section type cycles through the sections across all templates. With 100 sections, t=2,
      // k=3 gives s19, and t=29, k=7 gives 239 % 100, which is s39.
      sections += fmt::format(R"({}"i{}": {{ "type": "s{}", "blocks": {{ "x": {{ "type": "heading" }}, "y": {{ "type": "text" }} }}, "settings": {{ "heading": "Hello" }} }})",
                              k ? ", " : "", k, (t * 8 + k) % section_count);
      order += fmt::format("{}\"i{}\"", k ? ", " : "", k);
    }
    put(root / fmt::format("templates/page.t{}.json", t),
        fmt::format("// template {}\n{{ \"sections\": {{ {} }}, \"order\": [{}] }}\n", t, sections, order));
  }
  std::string ids;
  for (int k = 0; k < 20; ++k) ids += fmt::format("{}{{ \"type\": \"color\", \"id\": \"c{}\", \"label\": \"C\" }}", k ? ", " : "", k);
  put(root / "config/settings_schema.json",
      fmt::format("[ {{ \"name\": \"theme_info\", \"theme_name\": \"Bench\" }}, {{ \"name\": \"Colors\", \"settings\": [ {} ] }} ]", ids));
  put(root / "snippets/icon.liquid", "<svg class=\"icon\" style=\"width: var(--spacing-md)\"></svg>\n");
  put(root / "snippets/button.liquid", "<a class=\"button\" style=\"padding: var(--spacing-sm)\">{{ label }}</a>\n");
  std::string css = ":root {\n  --color-foreground: #111;\n  --spacing-sm: 4px;\n  --spacing-md: 8px;\n  --spacing-lg: 16px;\n}\n";
  // 2000 rules that use the root variables make base.css the large CSS file.
  for (int k = 0; k < 2000; ++k) css += fmt::format(".c{} {{ margin: var(--spacing-lg); color: var(--color-foreground); }}\n", k);
  put(root / "assets/base.css", css);
  return root;
}

// The theme a benchmark measures: the folder named by QM_BENCH_THEME, else a
// generated one of the given size, removed at the end.
struct BenchTheme {
  fsys::path root;
  bool generated = false;
  // A non-empty QM_BENCH_THEME is used as given and never generated or deleted. An empty or unset
  // variable falls back to a generated theme.
  BenchTheme(int sections, int blocks) {
    if (const char* env = std::getenv("QM_BENCH_THEME"); env && *env) {
      root = env;
    } else {
      root = generate_theme(sections, blocks);
      generated = true;
    }
  }
  // Only a generated folder is removed, and the error_code overload keeps the destructor from
  // throwing.
  ~BenchTheme() {
    std::error_code ec;
    if (generated) fsys::remove_all(root, ec);
  }
  // Copying is deleted so that no two objects both own, and remove, the same generated folder.
  BenchTheme(const BenchTheme&) = delete;
  BenchTheme& operator=(const BenchTheme&) = delete;
};

}  // namespace quillmark::bench
