// The section library: its table, the sixteen built-in sources and their
// schemas, and the catalogue listing for a project folder.
#include "agent/section_library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "theme/lenient_json.hpp"
#include "theme/value_check.hpp"

namespace fs = std::filesystem;
namespace sl = quillmark::section_library;
using quillmark::json::Json;

namespace {

const fs::path kRoot = QM_SOURCE_ROOT;
const fs::path kSources = kRoot / "libs/agent/sections";
const fs::path kFixtures = kRoot / "tests/fixtures/themes";

// Reads in binary mode so no newline translation happens, which keeps the byte-for-byte
// comparisons with the built-in sources exact.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // If the file cannot be opened, nothing is copied and the result is an empty string.
  ss << in.rdbuf();
  return ss.str();
}

// What each section must be: its root class, schema name, own settings (the
// three common ones follow), block type and limit, the groups it is disabled
// in, and the defaults of its colour scheme and heading size.
struct Facts {
  // The table id; facts() lists entries in the same order as section_templates(), and the tests
  // compare them index by index.
  std::string id;
  // The CSS class on the section's root element; every other class of the section must be this
  // name followed by "__".
  std::string root;
  std::string schema_name;
  // Only the section's own setting ids, in schema order; color_scheme, padding_top and
  // padding_bottom are appended by the schema test.
  std::vector<std::string> settings;
  std::string block;  // empty: no blocks
  // Stays 0 for sections without blocks, where block is empty.
  int max_blocks = 0;
  // True means disabled_on lists only the header group; false means both header and footer.
  bool header_only = false;
  std::string scheme = "scheme-1";
  std::string heading_size = "h1";
};

// The values are filled in by position (id, root, schema_name, settings, block, max_blocks,
// header_only, scheme, heading_size). For example, logo-list gives header_only true and
// heading_size "h2", while testimonial-spotlight sets only scheme "scheme-2" and keeps the default
// "h1". The function-local static is built once, on first call.
const std::vector<Facts>& facts() {
  static const std::vector<Facts> all = {
      {"testimonials", "qm-testimonials", "Testimonials", {"heading", "heading_size"},
       "testimonial", 12},
      {"testimonial-spotlight", "qm-spotlight", "Testimonial spotlight",
       {"image", "image_first", "quote", "name", "detail", "rating"}, "", 0, false, "scheme-2"},
      {"logo-list", "qm-logos", "Logo list", {"heading", "heading_size", "logo_height", "grayscale"},
       "logo", 12, true, "scheme-1", "h2"},
      {"stats-row", "qm-stats", "Stats row", {"heading", "heading_size"}, "stat", 4},
      {"comparison-table", "qm-compare", "Comparison table",
       {"heading", "heading_size", "text", "column_us", "column_them"}, "row", 16},
      {"usp-icons", "qm-usp", "Icons with text", {"heading", "heading_size", "boxed"}, "item", 6,
       true},
      {"promo-banner", "qm-promo", "Promo banner",
       {"kicker", "heading", "heading_size", "text", "code", "button_label", "button_link", "style"},
       "", 0, true},
      {"newsletter-split", "qm-news", "Newsletter with image",
       {"image", "image_first", "heading", "heading_size", "text", "placeholder", "button_label",
        "success", "fine_print"},
       "", 0, true},
      {"steps", "qm-steps", "How it works", {"heading", "heading_size"}, "step", 5},
      {"image-feature-list", "qm-features", "Image with feature list",
       {"image", "image_first", "rounded", "heading", "heading_size", "text", "button_label",
        "button_link"},
       "feature", 8},
      {"timeline", "qm-timeline", "Timeline", {"heading", "heading_size"}, "milestone", 10},
      {"before-after", "qm-before-after", "Before and after",
       {"heading", "heading_size", "image_before", "image_after", "label_before", "label_after",
        "start"},
       "", 0},
      {"video-text", "qm-video", "Video with text",
       {"video", "video_url", "autoplay", "video_first", "heading", "heading_size", "text",
        "button_label", "button_link"},
       "", 0},
      {"lookbook-grid", "qm-lookbook", "Lookbook grid", {"heading", "heading_size", "link_label", "link"},
       "image", 5},
      {"shop-the-look", "qm-look", "Shop the look", {"image", "heading", "heading_size"}, "product", 6},
      {"product-spotlight", "qm-pspot", "Product spotlight",
       {"product", "badge", "heading", "heading_size", "text", "button_label"}, "benefit", 6, false,
       "scheme-2"},
  };
  return all;
}

std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> ids;
  // A setting without an id appears as "<no id>" instead of being skipped, so it shows up in the
  // expected-ids comparison.
  for (const auto& s : list) ids.push_back(s.value("id", std::string("<no id>")));
  return ids;
}

// The text of a default with leading markup removed ("<p>Example…" → "Example…").
std::string visible_start(std::string text) {
  // Removes leading tags one after another, so "<p><strong>Example" becomes "Example"; text
  // starting with '<' but holding no '>' is returned as it is.
  while (!text.empty() && text.front() == '<') {
    auto close = text.find('>');
    if (close == std::string::npos) break;
    text.erase(0, close + 1);
  }
  return text;
}

// The four setting types whose defaults are shown to the merchant as text and so must begin with
// "Example".
bool is_text_type(const std::string& type) {
  return type == "text" || type == "textarea" || type == "richtext" || type == "inline_richtext";
}

// Every text default, and every text value a preset gives a block, reads as an
// example the merchant must replace.
void expect_example_texts(const std::string& where, const Json& settings, const Json* overrides) {
  // Settings of any other type, such as range or select, are skipped.
  for (const auto& s : settings) {
    const std::string type = s.value("type", "");
    if (!is_text_type(type)) continue;
    // ASSERT_TRUE inside a void helper returns from this helper only; the calling test goes on.
    ASSERT_TRUE(s.contains("default")) << where << ": " << s.value("id", "") << " has no example";
    // rfind with start position 0 can only match at the very beginning, so a result of 0 means
    // "starts with Example".
    EXPECT_EQ(visible_start(s["default"].get<std::string>()).rfind("Example", 0), 0u)
        << where << ": " << s.value("id", "") << " = " << s["default"];
    if (type == "richtext") {
      auto problem = quillmark::values::check_rich_text(s, s["default"]);
      // gtest evaluates the streamed message only when the expectation fails, and that happens
      // only when problem holds a value, so *problem is never read while it is empty.
      EXPECT_FALSE(problem.has_value()) << where << ": " << *problem;
    }
    // A preset may override a block setting's text; that value must read as an example too. The
    // setting's id must be a string here.
    if (overrides && overrides->contains(s["id"].get<std::string>())) {
      const auto& v = (*overrides)[s["id"].get<std::string>()];
      EXPECT_EQ(visible_start(v.get<std::string>()).rfind("Example", 0), 0u)
          << where << " preset: " << s["id"] << " = " << v;
    }
  }
}

// Settings every editor input accepts: unique ids, ranges whose default is one
// of their steps, selects whose default is an option.
void expect_sound_settings(const std::string& where, const Json& settings) {
  std::set<std::string> seen;
  for (const auto& s : settings) {
    const std::string id = s.value("id", "");
    // insert().second is false when the id is already in the set, which flags a repeated id.
    EXPECT_TRUE(seen.insert(id).second) << where << ": setting " << id << " twice";
    const std::string type = s.value("type", "");
    if (type == "range") {
      // The range fields are read as doubles, so both whole and fractional steps compare without
      // integer truncation.
      const double min = s["min"], max = s["max"], step = s["step"], def = s["default"];
      EXPECT_LE(min, def) << where << ": " << id;
      EXPECT_LE(def, max) << where << ": " << id;
      // With the padding settings (min 0, step 4, default 36) this gives 9 steps, a whole number;
      // a default of 34 would give 8.5 and fail.
      const double steps = (def - min) / step;
      EXPECT_DOUBLE_EQ(steps, static_cast<long>(steps)) << where << ": " << id << " off its steps";
      // The padding range from 0 to 100 in steps of 4 has 25 steps, well within the 101 allowed.
      EXPECT_LE((max - min) / step, 101) << where << ": " << id << " has too many steps";
    } else if (type == "select") {
      bool found = false;
      // The default must equal the "value" of at least one option; the label plays no part.
      for (const auto& o : s["options"]) found = found || o["value"] == s["default"];
      EXPECT_TRUE(found) << where << ": default of " << id << " is no option";
    }
  }
}

// The source with Liquid output tags replaced by "ID", for class scanning.
std::string without_output_tags(const std::string& text) {
  // Each {{ ... }} without a '}' inside becomes "ID", so "color-{{ section.settings.color_scheme
  // }}" reads as the class "color-ID".
  static const std::regex output(R"(\{\{[^}]*\}\})");
  return std::regex_replace(text, output, "ID");
}

// Returns the text from the style tag up to the endstyle tag, but only when the source begins with
// the style tag; otherwise it returns empty, which the caller's ASSERT_FALSE then rejects.
std::string style_block(const std::string& source) {
  auto start = source.find("{%- style -%}");
  auto end = source.find("{%- endstyle -%}");
  if (start != 0 || end == std::string::npos) return {};
  return source.substr(start, end - start);
}

}  // namespace

// For each entry, checks that its built-in source equals its file byte for byte, that its path and
// type follow the form sections/qm-<id>.liquid and qm-<id>, and that the sections folder holds no
// .liquid file beyond the table's.
TEST(SectionTable, HoldsSixteenEntriesInOrderWithTheirSources) {
  auto table = sl::section_templates();
  ASSERT_EQ(table.size(), facts().size());
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(kSources)) {
    // Only .liquid files are counted, and the file stem must be the entry id.
    if (entry.path().extension() == ".liquid") files.insert(entry.path().stem().string());
  }
  EXPECT_EQ(files.size(), table.size()) << "one source file per entry, and no other";
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& entry = table[i];
    EXPECT_EQ(entry.id, facts()[i].id);
    EXPECT_TRUE(files.count(std::string(entry.id))) << entry.id;
    EXPECT_EQ(entry.liquid, read_file(kSources / (std::string(entry.id) + ".liquid")))
        << entry.id << ": the built-in source differs from its file";
    EXPECT_EQ(sl::section_file(entry), "sections/qm-" + std::string(entry.id) + ".liquid");
    EXPECT_EQ(sl::section_type(entry), "qm-" + std::string(entry.id));
    // This compares addresses, so it only holds when the lookup returns a pointer into the same
    // storage that the value of section_templates() refers to.
    EXPECT_EQ(sl::find_section_template(entry.id), &entry);
    EXPECT_FALSE(entry.tags.empty()) << entry.id;
    EXPECT_FALSE(entry.keywords.empty()) << entry.id;
    EXPECT_EQ(entry.description.back(), '.') << entry.id;
  }
  // Lookup is by the plain id only: the qm- type name and the empty string both find nothing.
  EXPECT_EQ(sl::find_section_template("qm-testimonials"), nullptr);
  EXPECT_EQ(sl::find_section_template(""), nullptr);
}

// An empty needs list means the merchant supplies nothing; exactly these three entries qualify, in
// table order.
TEST(SectionTable, OnlyThreeEntriesNeedNothingFromTheMerchant) {
  std::vector<std::string> none;
  for (const auto& entry : sl::section_templates()) {
    if (entry.needs.empty()) none.emplace_back(entry.id);
  }
  EXPECT_EQ(none, (std::vector<std::string>{"steps", "image-feature-list", "lookbook-grid"}));
}

// A leading '=' marks a phrase keyword; searching from index 1 makes sure no keyword holds '='
// anywhere else, and exactly two keywords are phrases.
TEST(SectionTable, OnlyPhraseKeywordsCarryTheEqualsMark) {
  std::vector<std::string> phrases;
  for (const auto& entry : sl::section_templates()) {
    for (auto keyword : entry.keywords) {
      EXPECT_EQ(keyword.find('=', 1), std::string_view::npos) << keyword;
      if (keyword.front() == '=') phrases.emplace_back(keyword);
    }
  }
  EXPECT_EQ(phrases, (std::vector<std::string>{"=how it works", "=shop the look"}));
}

// Every source parsed: the schema facts of its entry, example texts, sound
// settings and presets.
TEST(SectionSchemas, MatchTheirEntries) {
  for (const auto& f : facts()) {
    SCOPED_TRACE(f.id);
    const auto* entry = sl::find_section_template(f.id);
    ASSERT_NE(entry, nullptr);
    // The schema JSON is taken from the source itself; an empty result means it did not parse.
    auto schema = quillmark::theme::parse_schema(entry->liquid);
    ASSERT_TRUE(schema.has_value()) << "schema does not parse";
    const Json& s = *schema;

    EXPECT_EQ(s["name"], f.schema_name);
    EXPECT_EQ(s["tag"], "section");
    EXPECT_EQ(s["class"], "section");
    // Built from header_only: only "header" when true, otherwise "header" and "footer".
    const Json groups = f.header_only ? Json::array({"header"}) : Json::array({"header", "footer"});
    EXPECT_EQ(s["disabled_on"], Json({{"groups", groups}}));

    // Settings: the entry's own, then colour scheme and padding.
    std::vector<std::string> expected = f.settings;
    // The three common settings must come after the entry's own settings, in this order.
    for (const char* common : {"color_scheme", "padding_top", "padding_bottom"}) expected.push_back(common);
    EXPECT_EQ(ids_of(s["settings"]), expected);
    for (const auto& setting : s["settings"]) {
      const std::string id = setting.value("id", "");
      if (id == "color_scheme") {
        EXPECT_EQ(setting["type"], "color_scheme");
        EXPECT_EQ(setting["default"], f.scheme);
      } else if (id == "padding_top" || id == "padding_bottom") {
        EXPECT_EQ(setting["type"], "range");
        EXPECT_EQ(setting["min"], 0);
        EXPECT_EQ(setting["max"], 100);
        EXPECT_EQ(setting["step"], 4);
        EXPECT_EQ(setting["unit"], "px");
        EXPECT_EQ(setting["default"], 36);
      } else if (id == "heading_size") {
        EXPECT_EQ(setting["type"], "select");
        // The options must match exactly, including their order from Small to Large.
        EXPECT_EQ(setting["options"], Json::parse(R"([{"value":"h2","label":"Small"},
            {"value":"h1","label":"Medium"},{"value":"h0","label":"Large"}])"));
        EXPECT_EQ(setting["default"], f.heading_size);
      }
    }
    // The engine rewrites this exact text for themes with older scheme names.
    EXPECT_NE(entry->liquid.find("\"default\": \"" + f.scheme + "\""), std::string::npos);
    expect_sound_settings(f.id, s["settings"]);
    // A null overrides pointer means only the defaults are checked, not any preset values.
    expect_example_texts(f.id, s["settings"], nullptr);

    // Blocks and the single preset.
    ASSERT_TRUE(s.contains("presets"));
    // Exactly one preset is expected, named the same as the schema.
    ASSERT_EQ(s["presets"].size(), 1u);
    const Json& preset = s["presets"][0];
    EXPECT_EQ(preset["name"], f.schema_name);
    // A section without blocks must have blocks neither in its schema nor in its preset; continue
    // skips the block checks that follow.
    if (f.block.empty()) {
      EXPECT_FALSE(s.contains("blocks"));
      EXPECT_FALSE(preset.contains("blocks"));
      continue;
    }
    ASSERT_TRUE(s.contains("blocks"));
    ASSERT_EQ(s["blocks"].size(), 1u);
    const Json& block = s["blocks"][0];
    EXPECT_EQ(block["type"], f.block);
    EXPECT_EQ(s["max_blocks"], f.max_blocks);
    expect_sound_settings(f.id + " block", block["settings"]);
    expect_example_texts(f.id + " block", block["settings"], nullptr);
    ASSERT_TRUE(preset.contains("blocks"));
    EXPECT_GE(preset["blocks"].size(), 1u);
    // A preset must place at least one block and no more than max_blocks, so it never starts a
    // section already over its own limit.
    EXPECT_LE(preset["blocks"].size(), static_cast<std::size_t>(f.max_blocks));
    std::set<std::string> block_ids;
    // The ids of the block's settings, used to reject any preset value for a setting the block
    // does not define.
    for (const auto& b : block["settings"]) block_ids.insert(b.value("id", ""));
    for (const auto& pb : preset["blocks"]) {
      EXPECT_EQ(pb["type"], f.block);
      // A preset block without settings uses the defaults, which were already checked above.
      if (!pb.contains("settings")) continue;
      for (const auto& [key, value] : pb["settings"].items()) {
        EXPECT_TRUE(block_ids.count(key)) << "preset sets unknown block setting " << key;
      }
      // The same setting definitions are checked again, this time with the preset's values as
      // overrides.
      expect_example_texts(f.id + " preset block", block["settings"], &pb["settings"]);
    }
  }
}

// The form every source shares: leading padding styles, a root element with
// the colour scheme and a page-width container, classes and style rules
// scoped by the root class, and scripts only where something is dragged or
// copied.
TEST(SectionSources, FollowTheSharedPattern) {
  // Every source must begin with exactly this text: on narrow screens the padding is 75% of the
  // setting, rounded (36 becomes 27px), and from 750px wide the full value applies.
  const std::string padding =
      "{%- style -%}\n"
      "  .section-{{ section.id }}-padding {\n"
      "    padding-top: {{ section.settings.padding_top | times: 0.75 | round: 0 }}px;\n"
      "    padding-bottom: {{ section.settings.padding_bottom | times: 0.75 | round: 0 }}px;\n"
      "  }\n"
      "\n"
      "  @media screen and (min-width: 750px) {\n"
      "    .section-{{ section.id }}-padding {\n"
      "      padding-top: {{ section.settings.padding_top }}px;\n"
      "      padding-bottom: {{ section.settings.padding_bottom }}px;\n"
      "    }\n"
      "  }\n";
  static const std::regex class_attr(R"re(class="([^"]*)")re");
  static const std::regex class_arg(R"re(class: '([^']*)')re");
  static const std::regex placeholder_arg(R"re(placeholder_svg_tag: '([^']*)')re");
  // A class selector is a dot that is not preceded by a letter, digit, '_' or '-', followed by a
  // name that starts with a letter, so decimals such as "0.75" are not read as classes.
  static const std::regex css_class(R"((?:^|[^0-9A-Za-z_-])\.([A-Za-z][A-Za-z0-9_-]*))");
  // Conditional tags are replaced by a space so that classes joined by a tag, as in class="a{% if
  // x %} b{% endif %}", split into separate words.
  static const std::regex liquid_tag(R"(\{%-?\s*(?:if|unless|endif|endunless|else)[^%]*%\})");
  for (const auto& f : facts()) {
    SCOPED_TRACE(f.id);
    const std::string source(sl::find_section_template(f.id)->liquid);
    // rfind(padding, 0) == 0 means the source starts with the padding text.
    EXPECT_EQ(source.rfind(padding, 0), 0u) << "the padding styles lead the file";
    EXPECT_NE(source.find("<div class=\"" + f.root + " color-{{ section.settings.color_scheme }} gradient\""),
              std::string::npos)
        << "root element";
    EXPECT_NE(source.find("<div class=\"page-width section-{{ section.id }}-padding\">"),
              std::string::npos);

    // Classes in the markup and in filter arguments.
    const std::string markup = source.substr(source.find("{%- endstyle -%}"));
    // Conditional tags are removed before output tags are turned into "ID", so every class name in
    // the markup is left as plain words.
    const std::string flat = without_output_tags(std::regex_replace(markup, liquid_tag, " "));
    std::vector<std::string> classes;
    for (const auto* re : {&class_attr, &class_arg, &placeholder_arg}) {
      for (std::sregex_iterator it(flat.begin(), flat.end(), *re), end; it != end; ++it) {
        std::istringstream words((*it)[1].str());
        // A class attribute can hold several classes, separated by whitespace.
        for (std::string w; words >> w;) classes.push_back(w);
      }
    }
    // Classes the scripts set.
    static const std::regex toggled(R"(classList\.\w+\('([^']+)')");
    // The script check scans the raw markup, not flat, because classList calls are neither Liquid
    // tags nor output tags.
    for (std::sregex_iterator it(markup.begin(), markup.end(), toggled), end; it != end; ++it) {
      classes.push_back((*it)[1].str());
    }
    // These are the only classes allowed without the root prefix; "color-ID" and
    // "section-ID-padding" are the forms these classes take once output tags are replaced.
    const std::set<std::string> shared = {f.root, "color-ID", "gradient", "page-width",
                                          "section-ID-padding"};
    for (const auto& c : classes) {
      // Any other class must be an element of the root, such as qm-steps__title when the root is
      // qm-steps.
      EXPECT_TRUE(shared.count(c) || c.rfind(f.root + "__", 0) == 0) << "class " << c;
    }

    // Class selectors of the styles.
    const std::string style = without_output_tags(style_block(source));
    ASSERT_FALSE(style.empty());
    int scoped = 0;
    for (std::sregex_iterator it(style.begin(), style.end(), css_class), end; it != end; ++it) {
      const std::string c = (*it)[1].str();
      EXPECT_TRUE(c == f.root || c.rfind(f.root + "__", 0) == 0 || c == "section-ID-padding")
          << "style rule for ." << c;
      ++scoped;
    }
    // More than five selectors must be found, so a style block or regex that matches almost
    // nothing cannot pass the per-class checks unnoticed.
    EXPECT_GT(scoped, 5);

    // Only these two entries may contain a script tag; every other entry must contain none.
    const bool scripted = f.id == "promo-banner" || f.id == "before-after";
    EXPECT_EQ(source.find("<script") != std::string::npos, scripted);
    // The first and last schema tags are at the same position, so there is at most one schema.
    EXPECT_EQ(source.find("{% schema %}"), source.rfind("{% schema %}"));
  }
}

// The fixture theme that Theme Check runs over holds exactly these sources,
// and its home page, which places every section with its preset's blocks,
// passes the theme's own value checks.
TEST(SectionFixture, HoldsEverySourceAndAValidHomePage) {
  // This fixture theme holds every library section and is the theme that Theme Check runs over.
  const fs::path theme = kFixtures / "sections-all";
  for (const auto& entry : sl::section_templates()) {
    // Each installed file in the fixture must equal the built-in source byte for byte.
    EXPECT_EQ(read_file(theme / sl::section_file(entry)), entry.liquid) << entry.id;
  }
  const std::string index = read_file(theme / "templates/index.json");
  auto parsed = quillmark::theme::parse_lenient(index);
  ASSERT_TRUE(parsed.has_value());
  std::set<std::string> types;
  // The set of section types collects each distinct type once; its size must equal the table's,
  // and every qm- type must be in it, so every library section appears on the home page.
  for (const auto& [key, section] : (*parsed)["sections"].items()) types.insert(section["type"]);
  EXPECT_EQ(types.size(), sl::section_templates().size());
  for (const auto& entry : sl::section_templates()) EXPECT_TRUE(types.count(sl::section_type(entry)));
  // check_json_values returns a list of problems, and an empty list means the home page passed.
  EXPECT_EQ(quillmark::values::check_json_values(theme, "templates/index.json", index),
            std::vector<std::string>{});
}
