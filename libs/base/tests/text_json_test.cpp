#include <gtest/gtest.h>

#include "base/ids.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

using namespace quillmark;

TEST(Text, CutsByScalarValuesNeverBytes) {
  std::string emoji10;
  for (int i = 0; i < 10; ++i) emoji10 += "\xF0\x9F\x98\x80";  // U+1F600
  EXPECT_EQ(text::char_count(emoji10), 10u);
  EXPECT_EQ(text::take_chars(emoji10, 2000), emoji10);
  EXPECT_EQ(text::take_chars(emoji10, 3), emoji10.substr(0, 12));
  EXPECT_EQ(text::take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
}

TEST(Text, TrimsUnicodeWhiteSpaceAndLowerCases) {
  // U+3000 ideographic space, U+00A0 no-break space, tab, line feed
  EXPECT_EQ(text::trim("\xE3\x80\x80\xC2\xA0\t hi there \n"), "hi there");
  EXPECT_TRUE(text::is_blank(" \xE2\x80\x83\n"));
  EXPECT_FALSE(text::is_blank(" x "));
  EXPECT_EQ(text::to_lower("\xC3\x89T\xC3\x89 Caf\xC3\x89"), "\xC3\xA9t\xC3\xA9 caf\xC3\xA9");
  EXPECT_FALSE(text::is_valid_utf8("\xC3("));
  EXPECT_EQ(text::sanitize_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Text, Utf8CheckFindsABadSequenceAnywhereInALongText) {
  const std::string ascii = "0123456789abcdefghij";  // longer than the runs checked at once
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {ascii + ascii, true},
      {ascii + "\xC3\xA9" + ascii + "\xE2\x82\xAC" + ascii + "\xF0\x9F\x98\x80", true},
      {ascii + "\xFF" + ascii, false},
      {ascii + ascii + "\xC3", false},             // cut off at the end
      {"\xC3\xA9" + ascii + "\xC3(", false},      // after a good sequence and a run
      {ascii + "\xC0\xAF" + ascii, false},        // overlong "/"
      {ascii + "\xED\xA0\x80" + ascii, false},    // a surrogate
      {ascii.substr(0, 7) + "\x80" + ascii, false},  // a lone continuation byte inside a run
  };
  for (const auto& c : cases) EXPECT_EQ(text::is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Text, ReplaceAllNeverRescansWhatItPutIn) {
  struct Case {
    const char* in;
    const char* from;
    const char* to;
    const char* out;
  };
  const Case cases[] = {
      {"a-a-a", "a", "aa", "aa-aa-aa"},
      {"aaa", "aa", "b", "ba"},
      {"abc", "", "x", "abc"},
      {"abc", "z", "x", "abc"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    text::replace_all(s, c.from, c.to);
    EXPECT_EQ(s, c.out) << c.in << " " << c.from;
  }
}

TEST(Json, StrictParsingRefusesDuplicatesTrailingTextAndDeepNesting) {
  EXPECT_TRUE(json::parse_strict(R"({"a":1,"b":{"a":2}})").ok());
  auto dup = json::parse_strict(R"({"a":1,"a":2})");
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(dup.error().find("duplicate member \"a\""), std::string::npos);
  EXPECT_FALSE(json::parse_strict(R"({"a":1} x)").ok());
  EXPECT_FALSE(json::parse_strict("{\"a\":1 // c\n}").ok());
  // A NUL byte would end the parser's input early: text after it must not go unread.
  using namespace std::string_literals;
  auto nul = json::parse_strict("{\"a\":1}\0 trailing words"s);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "parse error at byte 8: a NUL byte is not JSON");
  EXPECT_FALSE(json::parse_strict_ordered("[1]\0"s).ok());
  EXPECT_TRUE(json::parse_strict(std::string(128, '[') + std::string(128, ']')).ok());
  EXPECT_FALSE(json::parse_strict(std::string(129, '[') + std::string(129, ']')).ok());
}

TEST(Json, WritersKeepOrderAndIndentTwoSpaces) {
  json::OrderedJson rec;
  rec["id"] = "x";
  rec["b"] = 1;
  rec["a"] = nullptr;
  EXPECT_EQ(json::pretty(rec), "{\n  \"id\": \"x\",\n  \"b\": 1,\n  \"a\": null\n}");
  json::Json generic = {{"b", 1}, {"a", 2}};
  EXPECT_EQ(json::compact(generic), R"({"a":2,"b":1})");
  EXPECT_EQ(json::pretty(json::Json::object()), "{}");
  EXPECT_EQ(json::escape_string("a\"b\\\n"), R"("a\"b\\\n")");
}

TEST(Ids, RandomIdIs43Base64UrlCharacters) {
  std::string a = ids::random_id(), b = ids::random_id();
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(ids::base64url_decode(a)->size(), 32u);
}

TEST(Ids, Base64RoundTrips) {
  for (std::string s : std::initializer_list<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\xfe", 3)}) {
    EXPECT_EQ(ids::base64_decode(ids::base64_encode(s)), s);
    EXPECT_EQ(ids::base64url_decode(ids::base64url_encode(s)), s);
  }
  EXPECT_EQ(ids::base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(ids::base64_encode("fo"), "Zm8=");
  EXPECT_FALSE(ids::base64_decode("Zm9v!").has_value());
}
