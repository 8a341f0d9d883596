#include "base/url.hpp"

#include <gtest/gtest.h>

#include "support/hostile_urls.hpp"

using namespace quillmark;

namespace {

std::string describe(const Result<url::Url>& r) { return r ? r->href() : "error: " + r.error(); }

}  // namespace

TEST(UrlReader, HostileTable) {
  for (const auto& row : fixtures::kHostileUrls) {
    std::optional<url::Url> base;
    if (row.base) {
      auto b = url::parse(row.base);
      ASSERT_TRUE(b) << row.base;
      base = *b;
    }
    auto parsed = url::parse(row.text, base ? &*base : nullptr);
    if (!row.href) {
      ASSERT_FALSE(parsed) << row.text << " read as " << describe(parsed);
      EXPECT_EQ(parsed.error(), row.error) << row.text;
      continue;
    }
    ASSERT_TRUE(parsed) << row.text << ": " << parsed.error();
    EXPECT_EQ(parsed->href(), row.href) << row.text;
    EXPECT_EQ(parsed->origin(), row.origin ? row.origin : "") << row.text;
    // The written form reads back as the same URL.
    auto again = url::parse(parsed->href());
    ASSERT_TRUE(again) << row.href;
    EXPECT_EQ(*again, *parsed) << row.href;
  }
}

TEST(UrlReader, Pieces) {
  auto u = url::parse("  HTTPS://us%65r:p@ss:w@Shop.Example:8443/a/./b/../c?x=1&y=%7e#top ");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_TRUE(u->special());
  EXPECT_EQ(u->username, "us%65r");
  EXPECT_EQ(u->password, "p%40ss%3Aw");
  EXPECT_EQ(u->host, "shop.example");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path, "/a/c");
  EXPECT_EQ(u->query, "x=1&y=%7e");
  EXPECT_EQ(u->fragment, "top");
  EXPECT_EQ(u->path_and_query(), "/a/c?x=1&y=%7e");

  auto link = url::parse("  quillmark://user@auth:99/call\tback?a=1+2&b=%7e&c#f  ");
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(link->username, "user");
  EXPECT_EQ(link->host, "auth");
  EXPECT_EQ(link->port, 99);
  EXPECT_EQ(link->path, "/callback");
  EXPECT_EQ(link->query, "a=1+2&b=%7e&c");
  EXPECT_EQ(link->fragment, "f");

  auto bare = url::parse("http://h");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path, "/");
  EXPECT_FALSE(bare->query);
  EXPECT_FALSE(bare->fragment);
  auto empty_parts = url::parse("http://h/?#");
  ASSERT_TRUE(empty_parts);
  EXPECT_EQ(empty_parts->query, "");
  EXPECT_EQ(empty_parts->fragment, "");
  EXPECT_EQ(empty_parts->href(), "http://h/?#");

  auto mail = url::parse("mailto:Someone@Example.com?subject=a b");
  ASSERT_TRUE(mail);
  EXPECT_TRUE(mail->opaque_path);
  EXPECT_FALSE(mail->host);
  EXPECT_EQ(mail->path, "Someone@Example.com");
  EXPECT_EQ(mail->query, "subject=a%20b");
}

TEST(UrlReader, PathsOfOtherSchemes) {
  struct Case {
    const char* text;
    const char* path;
  };
  for (const Case& c : {Case{"quillmark://auth", ""},
                        Case{"quillmark://auth/", "/"},
                        Case{"quillmark://auth/..", "/"},
                        Case{"quillmark://auth/a/b/../../c/./d/.", "/c/d/"},
                        Case{"quillmark://auth/a//./b/...", "/a//b/..."},
                        Case{"quillmark://auth/a\\b", "/a\\b"},
                        Case{"quillmark:/a/./b", "/a/b"},
                        Case{"quillmark:a/./b", "a/./b"},
                        Case{"quillmark:a b ?c", "a b%20"}}) {
    auto parsed = url::parse(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->path, c.path) << c.text;
  }
  EXPECT_EQ(url::parse("quillmark://auth:x/callback").error(), "invalid port number");
  EXPECT_EQ(url::parse("://auth").error(), "relative URL without a base");
}

TEST(UrlReader, ResolvesAgainstABase) {
  auto base = url::parse("http://h:8080/a/b/c?q#f").value();
  struct Case {
    const char* reference;
    const char* href;
  };
  for (const Case& c : {Case{"", "http://h:8080/a/b/c?q"},
                        Case{"#g", "http://h:8080/a/b/c?q#g"},
                        Case{"?y", "http://h:8080/a/b/c?y"},
                        Case{"d", "http://h:8080/a/b/d"},
                        Case{"./", "http://h:8080/a/b/"},
                        Case{"..", "http://h:8080/a/"},
                        Case{"../../../../x", "http://h:8080/x"},
                        Case{"/x?z", "http://h:8080/x?z"},
                        Case{"http:x", "http://h:8080/a/b/x"},
                        Case{"https:x", "https://x/"},
                        Case{"//other/p", "http://other/p"},
                        Case{"quillmark:y", "quillmark:y"}}) {
    auto r = url::parse(c.reference, base);
    ASSERT_TRUE(r) << c.reference << ": " << r.error();
    EXPECT_EQ(r->href(), c.href) << c.reference;
  }
  auto opaque = url::parse("mailto:x?y").value();
  EXPECT_EQ(url::parse("#z", opaque).value().href(), "mailto:x?y#z");
  EXPECT_FALSE(url::parse("z", opaque));
}

TEST(UrlReader, FileUrls) {
  for (auto [text, href] : {std::pair{"file:///etc/passwd", "file:///etc/passwd"},
                            std::pair{"FILE://localhost/a\\..\\b", "file:///b"},
                            std::pair{"file:x", "file:///x"}}) {
    auto r = url::parse(text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(r->href(), href) << text;
  }
}

TEST(UrlReader, FormDecoding) {
  auto pairs = url::form_decode("a=1+2&b=%7e&&c&d=%zz&e=%2B");
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"a", "1 2"}));
  EXPECT_EQ(pairs[1].second, "~");
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"c", ""}));
  EXPECT_EQ(pairs[3].second, "%zz");
  EXPECT_EQ(pairs[4].second, "+");
}
