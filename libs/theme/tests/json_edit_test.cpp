#include "theme/json_edit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "theme/lenient_json.hpp"
#include "theme/tests/support/temp_theme.hpp"

namespace quillmark::json {
namespace {

using Path = std::vector<std::string>;

using theme::testing::with_replaced;

std::string set_ok(std::string_view text, const Path& path, const Json& value, bool keep = false,
                   bool expect_changed = true) {
  auto r = set_value(text, path, value, keep);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  if (!r.ok()) return {};
  EXPECT_EQ(r->changed, expect_changed);
  if (!r->changed) {
    EXPECT_EQ(r->text, text);
  }
  return r->text;
}

void expect_parses(const std::string& text) {
  EXPECT_TRUE(theme::parse_lenient(text).has_value()) << text;
}

// A settings file as the theme editor leaves it: block comment on top,
// comments between members, four-space indentation.
const std::string kCommented = R"(/*
 * ------------------------------------------------------------
 * IMPORTANT: The contents of this file are auto-generated.
 * ------------------------------------------------------------
 */
{
    "current": {
        // colours
        "color_body": "#111111",   /* main text */
        "type_scale": 1.50,
        "logo_width": 90// px
        ,"show_badges": true
    },
    "presets": {}
}
)";

TEST(JsonEditSetValue, ReplacesOnlyTheValueBytesInACommentedFile) {
  std::string out = set_ok(kCommented, {"current", "color_body"}, "#222222");
  EXPECT_EQ(out, with_replaced(kCommented, "\"#111111\"", "\"#222222\""));
  expect_parses(out);

  // The same number written differently is a change; a comment glued to a
  // number stays where it was.
  EXPECT_EQ(set_ok(kCommented, {"current", "type_scale"}, 1.5),
            with_replaced(kCommented, "1.50,", "1.5,"));
  EXPECT_EQ(set_ok(kCommented, {"current", "logo_width"}, 120),
            with_replaced(kCommented, "90// px", "120// px"));
  // Same value written the same way: unchanged.
  set_ok(kCommented, {"current", "show_badges"}, true, false, false);
  set_ok(kCommented, {"current", "logo_width"}, 90, false, false);
}

TEST(JsonEditSetValue, CreatesMissingKeysAsFirstMemberIndentedLikeTheFile) {
  // A missing key in an existing group lands first, at the members' indentation.
  EXPECT_EQ(set_ok(kCommented, {"current", "accent"}, "#ff0000", true),
            with_replaced(kCommented, "\"current\": {\n",
                          "\"current\": {\n        \"accent\": \"#ff0000\",\n"));
  // A whole missing path nests one unit (four spaces here) per level.
  std::string out = set_ok(kCommented, {"a", "b", "c"}, nullptr);
  EXPECT_EQ(out, with_replaced(kCommented, "\n{\n", R"(
{
    "a": {
        "b": {
            "c": null
        }
    },
)"));
  expect_parses(out);
  // An empty group (even one holding only a comment) is filled in place.
  EXPECT_EQ(set_ok(kCommented, {"presets", "Default", "name"}, "Dawn"),
            with_replaced(kCommented, "\"presets\": {}", R"("presets": {
      "Default": {
        "name": "Dawn"
      }
    })"));
  EXPECT_EQ(set_ok("{ /* none yet */ }", {"k"}, false), "{\n  \"k\": false\n}");
}

TEST(JsonEditSetValue, KeepExistingLeavesAPresentKeyAlone) {
  set_ok(kCommented, {"current", "color_body"}, "#000000", true, false);
  std::string locale = "{\n\t\"general\": {\n\t\t\"hello\": \"Hi\"\n\t}\n}";
  EXPECT_EQ(set_ok(locale, {"general", "bye"}, "Bye", true),
            "{\n\t\"general\": {\n\t\t\"bye\": \"Bye\",\n\t\t\"hello\": \"Hi\"\n\t}\n}");
}

TEST(JsonEditSetValue, EditsTheMemberTheReaderReadsAndToleratesSloppyCommas) {
  // A name given twice is read with its later value: that one is edited.
  EXPECT_EQ(set_ok(R"({"a": 1, "a": 2})", {"a"}, 3), R"({"a": 1, "a": 3})");
  EXPECT_EQ(set_ok("{\n  \"a\": 1\n  \"b\": 2,\n}", {"b"}, "x"), "{\n  \"a\": 1\n  \"b\": \"x\",\n}");
  // Escaped keys are compared decoded; strings are written with escapes.
  EXPECT_EQ(set_ok(R"({"caf\u00e9": "x"})", {"café"}, "say \"hi\"\n"),
            R"({"caf\u00e9": "say \"hi\"\n"})");
  // A leading byte-order mark is kept and stepped over.
  EXPECT_EQ(set_ok("\xEF\xBB\xBF{\"a\": 1}", {"a"}, 2), "\xEF\xBB\xBF{\"a\": 2}");
}

TEST(JsonEditSetValue, CrlfFileKeepsItsLineEndsAndGetsLineFeedsInNewText) {
  std::string crlf = "{\r\n  \"general\": {\r\n    \"hello\": \"Hi\"\r\n  }\r\n}\r\n";
  EXPECT_EQ(set_ok(crlf, {"general", "hello"}, "Hello"),
            "{\r\n  \"general\": {\r\n    \"hello\": \"Hello\"\r\n  }\r\n}\r\n");
  std::string out = set_ok(crlf, {"cart", "title"}, "Cart");
  EXPECT_EQ(out,
            "{\n  \"cart\": {\n    \"title\": \"Cart\"\n  },\r\n  \"general\": {\r\n    \"hello\": "
            "\"Hi\"\r\n  }\r\n}\r\n");
  expect_parses(out);
}

// Many keys in one pass read as the same keys set one after another: the
// same values, the same refusals, the file's own bytes kept.
TEST(JsonEditSetValues, ReadsAsTheEditsMadeOneByOne) {
  const std::string locale = "// Store texts\n{\n  \"general\": {\n    \"hello\": \"Hi\", // greeting\n    \"bye\": \"Bye\"\n  },\n  \"cart\": {}\n}\n";
  const std::vector<KeyValue> edits = {
      {{"general", "hello"}, "Hello"},  {{"general", "new"}, "New"},     {{"cart", "title"}, "Cart"},
      {{"cart", "empty"}, "Empty"},     {{"a", "b", "c"}, "deep"},      {{"a", "b", "d"}, "deeper"},
      {{"a", "e"}, "e"},                {{"general", "hello"}, "Hello!"}, {{"top"}, 3},
  };
  for (bool keep : {false, true}) {
    std::string one_by_one = locale;
    for (const auto& e : edits) one_by_one = set_value(one_by_one, e.key_path, e.value, keep).value().text;
    auto at_once = set_values(locale, edits, keep);
    ASSERT_TRUE(at_once.ok()) << at_once.error();
    EXPECT_TRUE(at_once->changed);
    EXPECT_EQ(theme::parse_lenient(at_once->text), theme::parse_lenient(one_by_one)) << at_once->text;
    EXPECT_NE(at_once->text.find("\"bye\": \"Bye\"\n  },"), std::string::npos) << at_once->text;
    EXPECT_NE(at_once->text.find("// Store texts\n{\n"), std::string::npos) << at_once->text;
  }
  // New keys come first in their object, in the order given, indented like the file.
  EXPECT_EQ(set_values("{\n    \"x\": 1\n}", std::vector<KeyValue>{{{"a", "b"}, 1}, {{"a", "c"}, 2}, {{"d"}, 3}}, false)->text,
            "{\n    \"a\": {\n        \"b\": 1,\n        \"c\": 2\n    },\n    \"d\": 3,\n    \"x\": 1\n}");
  // Nothing to change: the same text.
  auto same = set_values(locale, std::vector<KeyValue>{{{"general", "hello"}, "Hi"}}, false);
  EXPECT_FALSE(same->changed);
  EXPECT_EQ(same->text, locale);

  // The refusals of set_value, between the keys given or against the file.
  const struct {
    std::vector<KeyValue> edits;
    std::string error;
  } refusals[] = {
      {{{{"general", "hello", "x"}, "x"}}, "“general.hello” is text, not a group"},
      {{{{"general"}, "x"}}, "“general” is a group of keys; set a key inside it"},
      {{{{"n", "m"}, "x"}, {{"n", "m", "o"}, "y"}}, "“n.m” is text, not a group"},
      {{{{"n", "m", "o"}, "x"}, {{"n", "m"}, "y"}}, "“n.m” is a group of keys; set a key inside it"},
      {{{{"n"}, Json::array()}}, "only plain values (text, numbers, true/false) can be set"},
      {{{{}, "x"}}, "empty key"},
  };
  for (const auto& r : refusals) {
    auto out = set_values(locale, r.edits, false);
    ASSERT_FALSE(out.ok()) << r.error;
    EXPECT_EQ(out.error(), r.error);
  }
  EXPECT_EQ(set_values("[1]", std::vector<KeyValue>{{{"a"}, 1}}, false).error(), "the file isn't a JSON object");
}

// set_values says how many of the keys changed, and knows the size of its
// result before making it: past the limit it gives that size and no text.
TEST(JsonEditSetValues, CountsTheChangedKeysAndMeasuresBeforeBuilding) {
  const std::string text = "{\n  \"a\": {\"x\": 1, \"y\": 2},\n  \"b\": {}\n}\n";
  const std::vector<KeyValue> edits = {
      {{"a", "x"}, 1},       // already so
      {{"a", "y"}, 3},       // replaced
      {{"b", "n", "p"}, 4},  // created in an empty object, with its group
      {{"b", "n", "q"}, 5},
      {{"c"}, "new"},        // created beside existing members
      {{"a", "y"}, 3},       // given twice: one key
  };
  auto all = set_values(text, edits, false);
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(all->changed_keys, 4u);
  EXPECT_EQ(all->size, all->text.size());
  EXPECT_EQ(theme::parse_lenient(all->text), Json::parse(R"({"a": {"x": 1, "y": 3}, "b": {"n": {"p": 4, "q": 5}}, "c": "new"})"));
  EXPECT_EQ(set_values(text, edits, true)->changed_keys, 3u);  // y is kept
  EXPECT_EQ(set_values(text, std::vector<KeyValue>{{{"a", "x"}, 1}}, false)->changed_keys, 0u);

  // At the limit the text is made; one byte below it, only measured.
  auto at = set_values(text, edits, false, all->size);
  EXPECT_EQ(at->text, all->text);
  auto past = set_values(text, edits, false, all->size - 1);
  ASSERT_TRUE(past.ok());
  EXPECT_TRUE(past->changed);
  EXPECT_EQ(past->size, all->size);
  EXPECT_EQ(past->changed_keys, 4u);
  EXPECT_TRUE(past->text.empty());

  // One value at many key paths reads as the same edits given one by one.
  const std::vector<Path> paths = {{"a", "y"}, {"b", "n", "p"}, {"c"}};
  auto shared = set_values(text, paths, Json(7), false);
  ASSERT_TRUE(shared.ok()) << shared.error();
  EXPECT_EQ(shared->text, set_values(text, std::vector<KeyValue>{{paths[0], 7}, {paths[1], 7}, {paths[2], 7}}, false)->text);
  EXPECT_EQ(shared->changed_keys, 3u);
  EXPECT_EQ(set_values(text, paths, Json::array(), false).error(), "only plain values (text, numbers, true/false) can be set");
}

TEST(JsonEditSetValue, MinifiedFile) {
  std::string out = set_ok(R"({"current":{"a":1}})", {"current", "b", "c"}, 2);
  EXPECT_EQ(out, "{\"current\":{\n\"b\": {\n  \"c\": 2\n},\"a\":1}}");
  expect_parses(out);
  EXPECT_EQ(set_ok(R"({"current":{"a":1}})", {"current", "a"}, "z"), R"({"current":{"a":"z"}})");
}

// A template with comments and four-space indentation.
const std::string kTemplate = R"(// Product page
{
    "sections": {
        "main": {
            "type": "main-product" // the product
        } /* after main */
    },
    "order": [
        "main"
    ]
}
)";

TEST(JsonEditInsertSection, AppendsAfterTheLastSectionKeepingComments) {
  Json section = {{"type", "image-banner"}, {"settings", {{"height", "small"}, {"tags", Json::array()}}}};
  auto out = insert_section(kTemplate, "banner", section);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, with_replaced(kTemplate, "        } /* after main */", R"(        },
        "banner": {
            "settings": {
                "height": "small",
                "tags": []
            },
            "type": "image-banner"
        } /* after main */)"));
  expect_parses(*out);
}

TEST(JsonEditInsertSection, IndentUnitFollowsTheFile) {
  Json section = {{"type", "y"}};
  struct Case {
    std::string text, expected;
  } cases[] = {
      // Written on one line: two-space units.
      {R"({"sections":{"a":{"type":"x"}},"order":["a"]})",
       "{\"sections\":{\"a\":{\"type\":\"x\"},\n\"b\": {\n  \"type\": \"y\"\n}},\"order\":[\"a\"]}"},
      // Tabs.
      {"{\n\t\"sections\": {\n\t\t\"a\": {}\n\t}\n}",
       "{\n\t\"sections\": {\n\t\t\"a\": {},\n\t\t\"b\": {\n\t\t\t\"type\": \"y\"\n\t\t}\n\t}\n}"},
      // Empty group: its own line, one unit deeper than the closing bracket.
      {"{\n    \"sections\": {},\n    \"order\": []\n}",
       "{\n    \"sections\": {\n        \"b\": {\n            \"type\": \"y\"\n        }\n    },\n    "
       "\"order\": []\n}"},
      // CRLF: the new lines end in a line feed only.
      {"{\r\n  \"sections\": {\r\n    \"a\": {\"type\": \"x\"}\r\n  }\r\n}\r\n",
       "{\r\n  \"sections\": {\r\n    \"a\": {\"type\": \"x\"},\n    \"b\": {\n      \"type\": \"y\"\n    "
       "}\r\n  }\r\n}\r\n"},
  };
  for (const auto& c : cases) {
    auto out = insert_section(c.text, "b", section);
    ASSERT_TRUE(out.ok()) << c.text << ": " << out.error();
    EXPECT_EQ(*out, c.expected) << c.text;
    expect_parses(*out);
  }
}

TEST(JsonEditReplaceOrder, RewritesOnlyTheOrderValue) {
  auto out = replace_order(kTemplate, Json::array({"main", "banner"}));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, with_replaced(kTemplate, "[\n        \"main\"\n    ]",
                                "[\n        \"main\",\n        \"banner\"\n    ]"));
  auto empty = replace_order(R"({"order": "junk", "sections": {}})", Json::array());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, R"({"order": [], "sections": {}})");
}

// A template that gives "sections" and "order" twice: a new section and the
// new order land where the reader reads them.
TEST(JsonEditInsertSection, NamesGivenTwiceAreEditedWhereTheyAreRead) {
  const std::string twice = R"({
  "sections": {"a": {"type": "x"}},
  "order": ["a"],
  "sections": {"b": {"type": "y"}},
  "order": ["b"]
}
)";
  auto inserted = insert_section(twice, "c", Json{{"type", "z"}});
  ASSERT_TRUE(inserted.ok()) << inserted.error();
  auto reordered = replace_order(*inserted, Json::array({"b", "c"}));
  ASSERT_TRUE(reordered.ok()) << reordered.error();
  EXPECT_EQ(theme::parse_lenient(*reordered),
            Json::parse(R"({"sections": {"b": {"type": "y"}, "c": {"type": "z"}}, "order": ["b", "c"]})"))
      << *reordered;
  // The id is new to the group the reader sees, whatever the other one holds.
  EXPECT_EQ(insert_section(twice, "b", Json{{"type", "z"}}).error(), "“b” is already there");
  EXPECT_TRUE(insert_section(twice, "a", Json{{"type", "z"}}).ok());
}

TEST(JsonEdit, RefusalsLeaveTheTextAlone) {
  struct Case {
    const char* name;
    std::string text;
    enum { kSet, kInsert, kOrder } op;
    Path path;
    Json value;
    std::string message;
  } cases[] = {
      {"list value", "{}", Case::kSet, {"a"}, Json::array({1}),
       "only plain values (text, numbers, true/false) can be set"},
      {"object value", "{}", Case::kSet, {"a"}, Json::object(),
       "only plain values (text, numbers, true/false) can be set"},
      {"not an object", "// x\n[1]", Case::kSet, {"a"}, 1, "the file isn't a JSON object"},
      {"empty text", "", Case::kInsert, {}, {}, "the file isn't a JSON object"},
      {"empty key", "{}", Case::kSet, {}, 1, "empty key"},
      {"unquoted key", R"({"a": 1, b: 2})", Case::kSet, {"z"}, 1, "this JSON doesn't parse"},
      {"no closing brace", R"({"a": 1)", Case::kSet, {"z"}, 1, "this JSON doesn't parse"},
      {"no colon", R"({"a" 1})", Case::kSet, {"a"}, 1, "expected `:` after “a”"},
      {"value missing", R"({"a": )", Case::kSet, {"a"}, 1, "the file ends early"},
      {"group never closed", R"({"a": {"b": 1)", Case::kSet, {"a", "b"}, 1,
       "an object or list is never closed"},
      {"string in list never closed", R"({"a": ["x]})", Case::kSet, {"a"}, 1,
       "an object or list is never closed"},
      {"top never closed", R"({"sections": {})", Case::kInsert, {}, {},
       "an object or list is never closed"},
      {"middle key is a number", R"({"x": {"y": 5}})", Case::kSet, {"x", "y", "z"}, 1,
       "“x.y” is text, not a group"},
      {"middle key is a list", R"({"x": [1]})", Case::kSet, {"x", "z"}, 1, "“x” is text, not a group"},
      {"last key is a group", R"({"a": {"b": {}}})", Case::kSet, {"a", "b"}, 1,
       "“a.b” is a group of keys; set a key inside it"},
      {"sections missing", R"({"order": []})", Case::kInsert, {}, {}, "“sections” is missing"},
      {"sections a list", R"({"sections": []})", Case::kInsert, {}, {}, "“sections” isn't a group"},
      {"section already there", kTemplate, Case::kInsert, {}, {}, "“main” is already there"},
      {"order missing", R"({"sections": {}})", Case::kOrder, {}, {}, "“order” is missing"},
  };
  for (const auto& c : cases) {
    std::string message;
    if (c.op == Case::kSet) {
      auto r = set_value(c.text, c.path, c.value, false);
      ASSERT_FALSE(r.ok()) << c.name;
      message = r.error();
    } else if (c.op == Case::kInsert) {
      auto r = insert_section(c.text, "main", Json::object());
      ASSERT_FALSE(r.ok()) << c.name;
      message = r.error();
    } else {
      auto r = replace_order(c.text, Json::array());
      ASSERT_FALSE(r.ok()) << c.name;
      message = r.error();
    }
    EXPECT_EQ(message, c.message) << c.name;
  }
  // A key that is not a valid JSON string gives the reader's own message.
  auto bad = set_value(R"({"a\q": 1})", Path{"a"}, 1, false);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("parse"), std::string::npos) << bad.error();
}

// Every value of a commented file, set through the editor, reads back as the
// file's value with exactly that change; so does a new key in every group.
TEST(JsonEditSetValue, EveryPathOfAFileEditsExactlyThatValue) {
  const std::string text = kTemplate + R"(// trailing note
)";
  // Names given twice, at the top and further down: the reader keeps the
  // later member, and so does every edit.
  const std::string twice = R"({
  "sections": {"a": {"type": "x", "settings": {"s": 1}}},
  "order": ["a"],
  "sections": {"b": {"type": "y", "settings": {"s": 1, "t": 0, "s": 2}}, "b": {"type": "z", "settings": {}}},
  "order": ["b"]
}
)";
  for (const std::string* source : {&kCommented, &text, &twice}) {
    auto parsed = theme::parse_lenient(*source);
    ASSERT_TRUE(parsed) << *source;
    const Json before = *parsed;
    std::vector<Path> leaves, groups{{}};
    auto walk = [&](auto&& self, const Json& v, Path path) -> void {
      if (!v.is_object()) {
        leaves.push_back(path);
        return;
      }
      if (!path.empty()) groups.push_back(path);
      for (auto it = v.begin(); it != v.end(); ++it) {
        Path child = path;
        child.push_back(it.key());
        self(self, it.value(), child);
      }
    };
    walk(walk, before, {});
    for (const auto& path : leaves) {
      std::string out = set_ok(*source, path, "edited");
      Json expected = before;
      Json* slot = &expected;
      for (const auto& key : path) slot = &(*slot)[key];
      *slot = "edited";
      EXPECT_EQ(theme::parse_lenient(out), expected) << out;
    }
    for (auto path : groups) {
      path.push_back("zz_new");
      std::string out = set_ok(*source, path, 7);
      Json expected = before;
      Json* slot = &expected;
      for (const auto& key : path) slot = &(*slot)[key];
      *slot = 7;
      EXPECT_EQ(theme::parse_lenient(out), expected) << out;
    }
  }
}

TEST(JsonEditScanner, SpaceValuesAndIndentation) {
  // Comments of every kind are space; a lone slash is not.
  EXPECT_EQ(skip_space(" /* a */ // b\n\t1", 0), 15u);
  EXPECT_EQ(skip_space("/* never closed", 0), 15u);
  EXPECT_EQ(skip_space("// no line feed", 0), 15u);
  EXPECT_EQ(skip_space("  /x", 0), 2u);
  EXPECT_EQ(skip_space("/*", 0), 2u);
  // Values: strings with escapes, nested brackets with comments holding
  // brackets, plain values up to a separator.
  EXPECT_EQ(*skip_value(R"("a\"b" x)", 0), 6u);
  EXPECT_EQ(*skip_value(R"("open)", 0), 5u);
  // A quote after an even run of backslashes closes the string; after an odd run it is text.
  EXPECT_EQ(*skip_value(R"("a\\" x)", 0), 5u);
  EXPECT_EQ(*skip_value(R"("a\\\"b" x)", 0), 8u);
  EXPECT_EQ(*skip_value(R"("\\")", 0), 4u);
  EXPECT_EQ(*skip_value(R"("\")", 0), 3u);
  EXPECT_EQ(*skip_value(R"("x\)", 0), 3u);
  EXPECT_EQ(*skip_value(R"(x "\"" "y")", 2), 6u);
  EXPECT_EQ(*skip_value("{\"a\": [1, /* ] */ 2]} tail", 0), 21u);
  EXPECT_EQ(*skip_value("-1.5e3,", 0), 6u);
  EXPECT_EQ(*skip_value("true}", 0), 4u);

  auto obj = object_members("{ \"a\" : 1 /* c */ , \"b\":{\"c\":[]} }", 0);
  ASSERT_TRUE(obj.ok());
  ASSERT_EQ(obj->members.size(), 2u);
  EXPECT_EQ(obj->members[0].key, "a");
  EXPECT_EQ(obj->members[0].value_start, 8u);
  EXPECT_EQ(obj->members[0].value_end, 9u);
  EXPECT_EQ(obj->members[1].key, "b");
  EXPECT_EQ(obj->close, 33u);

  EXPECT_EQ(line_indent("x\n \t y", 5), " \t ");
  EXPECT_EQ(line_indent("  y", 0), "  ");
  EXPECT_EQ(file_indent("/* c */\n{\n   \"a\": 1\n}"), "   ");
  EXPECT_EQ(file_indent("{\"a\": 1}"), "  ");
  EXPECT_EQ(file_indent("{}"), "  ");
  EXPECT_EQ(file_indent("nope"), "  ");

  EXPECT_EQ(pretty_at_indent(Json{{"b", 1}, {"a", {{"c", Json::array({true, nullptr})}}}}, "  ", "\t"),
            "{\n  \t\"a\": {\n  \t\t\"c\": [\n  \t\t\ttrue,\n  \t\t\tnull\n  \t\t]\n  \t},\n  \t\"b\": 1\n  }");
  Path keys{"x", "y"};
  EXPECT_EQ(nested_groups_text(keys, "1", " ", "  "), "\"x\": {\n   \"y\": 1\n }");
}

}  // namespace
}  // namespace quillmark::json
