// The store's theme list through the fake CLI, its orderings, the push
// argument lists, the pushed theme read from the CLI's output, and the handle.
#include "shopify/store_themes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "../../../tests/fakes/shopify_cli/fake_cli.hpp"

namespace quillmark::deploy {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

// Keeps only the ids, so an order can be compared in one line.
std::vector<std::uint64_t> ids(const std::vector<StoreTheme>& themes) {
  std::vector<std::uint64_t> out;
  for (const auto& t : themes) out.push_back(t.id);
  return out;
}

class ListThemes : public ::testing::Test {
 protected:
  // t is declared before cli, so the temporary directory exists before cli is built from its path.
  // The launcher goes into t/bin.
  ListThemes() : cli(t.path() / "fake") { cli.write_program(t.path() / "bin" / "shopify"); }
  Result<std::vector<StoreTheme>> list(std::optional<std::string> password = std::nullopt) {
    // t/bin comes first in the search path, so the shopify launcher is found before any system
    // copy.
    return list_themes({"shop.myshopify.com", std::move(password)}, t.path(), 20s,
                       (t.path() / "bin").string() + ":/usr/bin:/bin");
  }
  TempDir t;
  fakes::FakeCli cli;
};

TEST_F(ListThemes, ReadsTheArrayAfterAWarningLine) {
  cli.answer("theme list",
             {{"themes", nlohmann::json::array({
                             {{"id", 12}, {"name", "Draft"}, {"role", "unpublished"},
                              {"preview_url", "https://p/12"}, {"editor_url", "https://e/12"}},
                             {{"id", "13"}, {"name", "Quoted id"}, {"role", "unpublished"}},
                             {{"id", 15}, {"role", "live"}},
                             {{"id", 20}, {"name", "Newest"}, {"role", "unpublished"}},
                         })}});
  auto themes = list("shptka_1");
  ASSERT_TRUE(themes.ok()) << themes.error();
  // The id "13" is a string, so that theme is dropped; theme 15 has no name and gets an empty one.
  EXPECT_EQ(ids(*themes), (std::vector<std::uint64_t>{12, 15, 20}));  // the quoted id is dropped
  EXPECT_EQ((*themes)[1].name, "");                                    // no name: empty
  auto call = cli.calls().at(0);
  EXPECT_EQ(call["argv"], nlohmann::json({"theme", "list", "--json", "--no-color", "--store", "shop.myshopify.com"}));
  // The password is passed to the CLI as its token.
  EXPECT_EQ(call["token"], "shptka_1");

  // 12 unpublished, 15 live, 20 unpublished.
  auto live_first = *themes;
  sort_live_first(live_first);
  // The live theme 15 comes first, and the unpublished ones follow by descending id, 20 then 12.
  EXPECT_EQ(ids(live_first), (std::vector<std::uint64_t>{15, 20, 12}));
  auto newest = *themes;
  sort_newest_first(newest);
  EXPECT_EQ(ids(newest), (std::vector<std::uint64_t>{20, 15, 12}));
  // The filter keeps the list's own order.
  EXPECT_EQ(ids(unpublished_themes(*themes)), (std::vector<std::uint64_t>{12, 20}));

  // Keys are written in camelCase, and missing URLs become null.
  EXPECT_EQ(serialize(*themes).dump(),
            R"([{"id":12,"name":"Draft","role":"unpublished","previewUrl":"https://p/12","editorUrl":"https://e/12"},)"
            R"({"id":15,"name":"","role":"live","previewUrl":null,"editorUrl":null},)"
            R"({"id":20,"name":"Newest","role":"unpublished","previewUrl":null,"editorUrl":null}])");
}

TEST_F(ListThemes, FailuresAndUnreadableOutput) {
  cli.answer("theme list", {{"stdout", "You are not logged in"}, {"stderr", "Error:"}, {"exit", 1}});
  // On a failed exit, the error is parse_cli_failure of stderr and stdout joined by a newline.
  EXPECT_EQ(list().error(), parse_cli_failure("Error:\nYou are not logged in"));
  cli.answer("theme list", {{"stdout", "nothing to read"}});
  // Unreadable output with a clean exit gives an empty list, not an error.
  auto empty = list();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  cli.answer("theme list", {{"hang", true}});
  EXPECT_EQ(list_themes(StoreAccess{"s", std::nullopt}, t.path(), 300ms, (t.path() / "bin").string()).error(), "The Shopify CLI timed out");
}

TEST_F(ListThemes, PublishThroughTheFake) {
  const std::string search = (t.path() / "bin").string() + ":/usr/bin:/bin";
  const StoreAccess access{"shop.myshopify.com", "shptka_9"};
  cli.answer("theme publish", nlohmann::json::object());
  ASSERT_TRUE(publish_theme(access, t.path(), 42, 20s, search).ok());
  auto call = cli.calls().at(0);
  EXPECT_EQ(call["argv"], nlohmann::json({"theme", "publish", "--force", "--no-color", "--theme", "42", "--store",
                                          "shop.myshopify.com"}));
  EXPECT_EQ(call["token"], "shptka_9");
  EXPECT_EQ(call["cwd"], t.path().string());

  // The error text starts with the message from the JSON; more text may follow it.
  cli.answer("theme publish", {{"error", "Theme 42 was not found"}, {"nextSteps", {"Run theme list"}}});
  auto refused = publish_theme(access, t.path(), 42, 20s, search);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Theme 42 was not found", 0), 0u) << refused.error();

  cli.answer("theme publish", {{"hang", true}});
  EXPECT_EQ(publish_theme({"s", std::nullopt}, t.path(), 7, 300ms, search).error(), "The Shopify CLI timed out");
}

TEST(ParseThemeEntry, OnlyNonNegativeIntegerIds) {
  auto entry = [](const char* text) { return parse_theme_entry(nlohmann::json::parse(text)); };
  // Zero and the largest 64-bit value are accepted, while negative, fractional and quoted ids, a
  // missing id and a non-object are not.
  EXPECT_TRUE(entry(R"({"id": 0})"));
  EXPECT_TRUE(entry(R"({"id": 18446744073709551615})"));
  EXPECT_FALSE(entry(R"({"id": -1})"));
  EXPECT_FALSE(entry(R"({"id": 1.5})"));
  EXPECT_FALSE(entry(R"({"id": "1"})"));
  EXPECT_FALSE(entry(R"({"name": "x"})"));
  EXPECT_FALSE(entry(R"([1])"));
  // A name or role of the wrong type becomes empty, and a non-string URL becomes nullopt.
  auto odd = entry(R"({"id": 3, "name": 5, "role": null, "preview_url": 7})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->name, "");
  EXPECT_EQ(odd->role, "");
  EXPECT_EQ(odd->preview_url, std::nullopt);
  EXPECT_TRUE(parse_theme_list(R"({"id": 1})").empty());  // an object, not a list
}

TEST(PushArgs, Lists) {
  const stdfs::path folder = "/p/shop";
  // The name is trimmed, including the trailing U+3000, and joined to --theme= as a single
  // argument.
  auto loose = new_theme_push_args(folder, "s.myshopify.com", "  Summer sale \u3000", false);
  EXPECT_EQ(loose, (std::vector<std::string>{"theme", "push", "--unpublished", "--json", "--no-color", "--path",
                                             "/p/shop", "--theme=Summer sale", "--store", "s.myshopify.com"}));
  auto strict = new_theme_push_args(folder, "s.myshopify.com", "-rm -rf", true);
  EXPECT_EQ(strict.size(), 11u);
  // With strict, "--strict" is inserted at index 3, which gives 11 arguments.
  EXPECT_EQ(strict[3], "--strict");
  EXPECT_EQ(strict[8], "--theme=-rm -rf");  // a leading dash stays inside the one argument
  // An existing theme is given by id, as "--theme" and "42" in two separate arguments.
  EXPECT_EQ(existing_theme_push_args(folder, "s.myshopify.com", 42, true),
            (std::vector<std::string>{"theme", "push", "--strict", "--json", "--no-color", "--path", "/p/shop",
                                      "--theme", "42", "--store", "s.myshopify.com"}));
}

TEST(ParsePushedTheme, Outputs) {
  const std::string pretty =
      "Uploading 12 files\nDone.\n  {\n    \"theme\": {\n      \"id\": 77,\n      \"name\": \"Summer\",\n"
      "      \"role\": \"unpublished\"\n    }\n  }\ntrailing words";
  // The theme object is found even when pretty-printed across lines between other text.
  auto a = parse_pushed_theme(pretty);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id, 77u);
  EXPECT_EQ(a->name, "Summer");

  const std::string error_first =
      "{\"error\": {\"message\": \"3 files failed\"}}\n{\"theme\": {\"id\": 78, \"name\": \"B\", \"role\": \"x\"}}";
  // An error object printed first is skipped, and the theme object that follows is read.
  auto b = parse_pushed_theme(error_first);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->id, 78u);

  // Neither of these outputs yields a theme.
  EXPECT_FALSE(parse_pushed_theme("Uploading\nno json here {\"theme\": {\"id\": 1}}"));
  EXPECT_FALSE(parse_pushed_theme("{\"theme\": {\"id\": \"1\"}}\n[1, 2]"));
}

TEST(ParsePushedTheme, ThroughTheFake) {
  TempDir t;
  fakes::FakeCli cli(t.path() / "fake");
  cli.write_program(t.path() / "bin" / "shopify");
  cli.answer("theme push", {{"theme", {{"id", 91}, {"name", "From the fake"}, {"role", "unpublished"}}},
                            {"errorFirst", true},
                            {"exit", 1}});
  auto out = run_cli({"s", std::nullopt}, new_theme_push_args(t.path(), "s", "N", true), t.path(), 20s, nullptr,
                     (t.path() / "bin").string());
  // run_cli succeeds when the program ran, even though it exited with 1; success is false, and
  // stdout still holds the theme.
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->success);
  auto theme = parse_pushed_theme(out->stdout_text);
  ASSERT_TRUE(theme);
  EXPECT_EQ(theme->id, 91u);
}

TEST(StoreHandle, Cases) {
  // Only the exact lowercase ".myshopify.com" suffix is removed. Other domains, mixed case and a
  // bare "myshopify.com" are returned unchanged, and the suffix alone gives "".
  EXPECT_EQ(shopify::store_handle("aurora-coffee.myshopify.com"), "aurora-coffee");
  EXPECT_EQ(shopify::store_handle(".myshopify.com"), "");
  EXPECT_EQ(shopify::store_handle("shop.example.com"), "shop.example.com");
  EXPECT_EQ(shopify::store_handle("shop.MyShopify.com"), "shop.MyShopify.com");
  EXPECT_EQ(shopify::store_handle("myshopify.com"), "myshopify.com");
}

}  // namespace
}  // namespace quillmark::deploy
