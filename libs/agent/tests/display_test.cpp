// Transcript items derived from a model conversation, the tool summaries, the
// labels and plain-word paths they use, and the engine-note tests.
#include <gtest/gtest.h>

#include <string>

#include "agent/display.hpp"
#include "agent/history_notes.hpp"
#include "agent/tools_labels.hpp"

using namespace quillmark;
using json::Json;

namespace {

// Builds a user message whose content may be a string or an array of parts.
Json user(Json content) { return Json{{"role", "user"}, {"content", std::move(content)}}; }
// Builds a tool call with its arguments as a raw string, so a test can pass text that is not valid
// JSON.
Json call(std::string id, std::string name, std::string args) {
  return Json{{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", args}}}};
}
// at throws if the item has no text, failing the test instead of comparing an empty value.
std::string text_of(const Json& item) { return item.at("text").get<std::string>(); }

}  // namespace

// Leading ./ segments are dropped, and config, locale, section-group and template files get fixed
// wording. Sections, blocks, snippets and layouts give the title-cased name with - and _ as spaces
// and no extension. Templates also turn dots into spaces. Other paths stay as given, such as
// config/markets.json. For example, the two-byte é is uppercased to É.
TEST(DescribePath, Table) {
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"config/settings_schema.json", "the theme settings options"},
      {"config/settings_data.json", "the theme settings"},
      {"config/markets.json", "config/markets.json"},
      {"./blocks/group_item.liquid", "the Group item block"},
      {"layout/theme.liquid", "the Theme layout"},
      {"assets/base.css", "the file base.css"},
      {"locales/en.default.schema.json", "the editor labels (en)"},
      {"locales/fr.schema.json", "the editor labels (fr)"},
      {"locales/en.default.json", "the store text (en)"},
      {"locales/pt-BR.json", "the store text (pt-BR)"},
      {"sections/header-group.json", "the Header area"},
      {"sections/footer-group.json", "the Footer area"},
      {"sections/main-product.liquid", "the Main product section"},
      {"snippets/price.liquid", "the Price snippet"},
      {"snippets/\xC3\xA9tiquette-prix.liquid", "the \xC3\x89tiquette prix snippet"},  // "é" becomes "É"
      {"templates/index.json", "the Home page layout"},
      {"templates/product.alternate.json", "the Product alternate page layout"},
      {"./././README.md", "README.md"},
      {"other/x.liquid", "other/x.liquid"},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::describe_path(c.path), c.want) << c.path;
}

// Several tools share a display word. Any name without one, including ask_user, read_store_data
// and the empty name, falls back to Tool.
TEST(DisplayLabel, Table) {
  EXPECT_EQ(tools::display_label("read_file"), "Read");
  for (const char* t : {"edit_file", "add_section", "update_settings", "set_translations"})
    EXPECT_EQ(tools::display_label(t), "Edit") << t;
  EXPECT_EQ(tools::display_label("save_image"), "Write");
  EXPECT_EQ(tools::display_label("delete_file"), "Delete");
  EXPECT_EQ(tools::display_label("list_files"), "Glob");
  EXPECT_EQ(tools::display_label("find_labels"), "Grep");
  EXPECT_EQ(tools::display_label("remember"), "Note");
  EXPECT_EQ(tools::display_label("view_preview"), "Preview");
  EXPECT_EQ(tools::display_label("use_image"), "Photos");
  EXPECT_EQ(tools::display_label("search_docs"), "Shopify docs");
  EXPECT_EQ(tools::display_label("theme_check"), "Theme Check");
  EXPECT_EQ(tools::display_label("ask_user"), "Tool");
  EXPECT_EQ(tools::display_label("read_store_data"), "Tool");
  EXPECT_EQ(tools::display_label(""), "Tool");
}

// A context note needs text after its marker, so the Last change prefix alone fails. The
// project-changes prefix passes on its own, but not when cut to 108 bytes, which drops its line
// break.
TEST(HistoryNotes, ContextNotesAndEngineNotes) {
  const std::string last = "[Quillmark] Last change: made the header sticky";
  const std::string project = std::string(history::kProjectChangesPrefix) + "- sections/x.liquid";
  EXPECT_TRUE(history::has_context_note(last));
  EXPECT_TRUE(history::has_context_note(project));
  EXPECT_TRUE(history::has_context_note(history::kProjectChangesPrefix));
  EXPECT_FALSE(history::has_context_note(history::kProjectChangesPrefix.substr(0, 108)));  // no line break
  EXPECT_FALSE(history::has_context_note("[Quillmark] Last change:"));
  // merchant_words returns what follows the new-message marker only when the message opens with a
  // context note. A plain hello before the marker gives nothing.
  EXPECT_EQ(history::merchant_words(last + "\n\n[The merchant's new message]\nMake it blue").value_or("?"),
            "Make it blue");
  EXPECT_FALSE(history::merchant_words(last).has_value());
  EXPECT_FALSE(history::merchant_words("hello\n\n[The merchant's new message]\nx").has_value());

  // A note is a user message whose string content, or first text part, begins with the marker,
  // even when the marker is the whole content. A context note carrying merchant words is not a
  // note, and neither is a mid-sentence marker or missing content.
  EXPECT_TRUE(history::is_note(user("[Quillmark] The checks found two problems.")));
  EXPECT_TRUE(history::is_note(user(Json::array({{{"type", "text"}, {"text", "[Quillmark] a picture"}}}))));
  EXPECT_TRUE(history::is_note(user("[Quillmark]")));  // 11 bytes
  EXPECT_FALSE(history::is_note(user(last + "\n\n[The merchant's new message]\nhi")));
  EXPECT_FALSE(history::is_note(user("Please [Quillmark] it")));
  EXPECT_FALSE(history::is_note(Json{{"role", "user"}}));
}

TEST(ChatItems, MerchantWordsWithoutContextAttachmentsOrNotes) {
  const std::string last_change = "[Quillmark] Last change: header\n\n[The merchant's new message]\nNow the footer";
  std::vector<Json> history = {
      Json{{"role", "system"}, {"content", "You are..."}},
      user("Context: the merchant is on the product page\n\nMake the button bigger"),
      user("Add a banner\n\n[Attached images: 2]\nimage 1: a cat"),
      user("[Quillmark] The checks found a problem; fix it."),
      user(last_change),
      user(Json::array({{{"type", "text"}, {"text", "First part"}},
                        {{"type", "image_url"}, {"image_url", {{"url", "data:image/jpeg;base64,AA"}}}},
                        {{"type", "text"}, {"text", "second"}}})),
      user("<attached_file name=\"a.txt\">x</attached_file>\n\nUse this\n\nContext:"),
      Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "file text"}},
      Json{{"role", 5}, {"content", "skipped"}},
  };
  auto items = display::chat_items(history);
  // Nine messages give five user items. The system message, the tool message, the message with a
  // numeric role and the Quillmark note give none.
  ASSERT_EQ(items.size(), 5u);
  for (const auto& it : items) EXPECT_EQ(it.at("kind"), "user");
  // Each item keeps only the merchant's words. The leading Context paragraph, the attached-images
  // block, the context note and the attached_file block are stripped. Text parts join with a
  // newline, and the image part is dropped.
  EXPECT_EQ(text_of(items[0]), "Make the button bigger");
  EXPECT_EQ(text_of(items[1]), "Add a banner");
  EXPECT_EQ(text_of(items[2]), "Now the footer");
  EXPECT_EQ(text_of(items[3]), "First part\nsecond");
  EXPECT_EQ(text_of(items[4]), "Use this\n\nContext:");  // 8 bytes or less stays
  // Compact output lists keys alphabetically, kind before text.
  EXPECT_EQ(json::compact(items[0]), R"({"kind":"user","text":"Make the button bigger"})");
}

TEST(ChatItems, AnswersAndToolCalls) {
  std::vector<Json> history = {
      Json{{"role", "assistant"},
           {"content", ""},
           {"tool_calls", Json::array({call("c1", "read_file", R"({"path":"sections/header.liquid"})"),
                                       call("c2", "list_files", "{not json")})}},
      Json{{"role", "assistant"}, {"content", "  Done: the header is sticky now.\n"}},
      Json{{"role", "assistant"}, {"content", "   "}},
  };
  // Each tool call becomes an item with its id, display label and a summary from its arguments.
  // list_files with unparsable arguments summarizes as theme, the same as with no folder.
  // Assistant text is trimmed, and whitespace-only or empty content gives no item.
  auto items = display::chat_items(history);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(json::compact(items[0]),
            R"({"id":"c1","kind":"tool","name":"Read","ok":true,"summary":"sections/header.liquid"})");
  EXPECT_EQ(json::compact(items[1]), R"({"id":"c2","kind":"tool","name":"Glob","ok":true,"summary":"theme"})");
  EXPECT_EQ(json::compact(items[2]),
            R"({"kind":"assistant","streaming":false,"text":"Done: the header is sticky now."})");
  // An empty history gives no items.
  EXPECT_TRUE(display::chat_items({}).empty());
}

// A non-string query gives empty text, and a note is cut to its first 80 characters. Several tools
// use fixed words when given null arguments, and a missing path or unknown case gives empty text.
TEST(ToolSummary, Table) {
  const Json null;
  EXPECT_EQ(display::tool_summary("search", Json{{"query", "sticky"}}), "sticky");
  EXPECT_EQ(display::tool_summary("find_setting", Json{{"query", 5}}), "");
  EXPECT_EQ(display::tool_summary("remember", Json{{"note", std::string(100, 'n')}}), std::string(80, 'n'));
  EXPECT_EQ(display::tool_summary("use_image", null), "placed a photo");
  EXPECT_EQ(display::tool_summary("theme_check", null), "whole theme");
  EXPECT_EQ(display::tool_summary("list_files", null), "theme");
  EXPECT_EQ(display::tool_summary("list_files", Json{{"folder", "sections"}}), "sections");
  EXPECT_EQ(display::tool_summary("view_preview", null), "current page");
  // Label lists skip non-strings and show only the first four strings.
  EXPECT_EQ(display::tool_summary("find_labels", Json{{"labels", {"a", 1, "b", "c", "d", "e", "f"}}}),
            "labels: a, b, c, d");
  // The section type's - and _ become spaces. The page reads like describe_path without its
  // article, whether it is given as a path or as a bare template name.
  EXPECT_EQ(display::tool_summary("add_section", Json{{"type", "image-with_text"}, {"page", "templates/index.json"}}),
            "image with text section on Home page layout");
  EXPECT_EQ(display::tool_summary("add_section", Json{{"type", "faq"}, {"page", "product.alternate"}}),
            "faq section on Product alternate page layout");
  // Leading underscores are dropped from the setting id, and the type's words follow every.
  EXPECT_EQ(display::tool_summary("update_settings", Json{{"setting", "__show_vendor"}, {"type", "main-product"}}),
            "show vendor on every main product");
  // edit_file shows its path raw, not described in words.
  EXPECT_EQ(display::tool_summary("edit_file", Json{{"path", "layout/theme.liquid"}}), "layout/theme.liquid");
  EXPECT_EQ(display::tool_summary("edit_file", null), "");
  EXPECT_EQ(display::tool_summary("search_docs", null), "");
}
