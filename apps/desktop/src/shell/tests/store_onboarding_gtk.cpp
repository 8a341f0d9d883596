// The onboarding screen's store calls through the test host, in its order:
// the store check, the store's themes, then the project made from the live
// theme, against the fake store CLI that seed_runtime lays out in the host's
// data folder.
#include <gtest/gtest.h>

#include <glib.h>

#include "../../../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "shopify/deploy_records.hpp"
#include "support/harness.hpp"
#include "support/ws_client.hpp"
#include "testhost/testhost.hpp"

namespace {

using namespace quillmark;
using nlohmann::json;

json store_theme(std::uint64_t id, const std::string& name, const std::string& role) {
  const std::string base = "https://aurora-coffee.myshopify.com";
  return {{"id", id},
          {"name", name},
          {"role", role},
          {"preview_url", base + "/?preview_theme_id=" + std::to_string(id)},
          {"editor_url", base + "/admin/themes/" + std::to_string(id) + "/editor"}};
}

TEST(StoreOnboarding, CheckThemesAndTheProjectFromTheLiveTheme) {
  const std::filesystem::path home = qmtest::temp_dir("store-onboarding");
  g_setenv("HOME", home.c_str(), TRUE);  // projects go to $HOME/Quillmark
  const std::filesystem::path data = home / "data";
  auto cli = fakes::FakeCli::seed(data);
  cli.answer("theme list", {{"themes", {store_theme(12, "Autumn", "unpublished"), store_theme(14, "Dev", "development"),
                                        store_theme(5, "Dawn", "live")}}});
  cli.answer("theme pull", {{"theme", "small"}});
  cli.answer("theme check", {{"report", json::array()}});

  testhost::HostOptions options;
  options.data_dir = data;
  auto started = testhost::Host::start(options);
  ASSERT_TRUE(started.ok()) << started.error();
  auto& host = *started.value();
  qmtest::WsClient page;
  ASSERT_TRUE(page.connect("ws://127.0.0.1:" + std::to_string(host.port()) + "/ipc/main", host.origin().c_str()))
      << page.error;

  auto check = page.call(1, "store_check", {{"store", "https://Aurora-Coffee.myshopify.com/admin"}});
  ASSERT_EQ(check["ok"], true) << check.dump();
  EXPECT_TRUE(check["value"].is_null());

  auto themes = page.call(2, "store_themes", {{"store", "aurora-coffee"}});
  ASSERT_EQ(themes["ok"], true) << themes.dump();
  ASSERT_EQ(themes["value"].size(), 2u) << themes.dump();
  EXPECT_EQ(themes["value"][0]["id"], 5);
  EXPECT_EQ(themes["value"][0]["role"], "live");
  EXPECT_EQ(themes["value"][1]["id"], 12);

  // The page hands back the theme it was given, URLs and all.
  json request = {{"name", "aurora"}, {"storeDomain", "aurora-coffee"}, {"sourceTheme", themes["value"][0]}};
  auto created = page.call(3, "project_create", {{"request", request}});
  ASSERT_EQ(created["ok"], true) << created.dump();
  const json project = created["value"];
  EXPECT_EQ(project["name"], "aurora");
  EXPECT_EQ(project["storeDomain"], "aurora-coffee.myshopify.com");
  EXPECT_EQ(project["path"], (home / "Quillmark" / "aurora").string());
  EXPECT_TRUE(std::filesystem::exists(home / "Quillmark" / "aurora" / "layout" / "theme.liquid"));

  auto ledger = deploy::load_deploys(data / "deploys.json");
  ASSERT_EQ(ledger.count(project["id"].get<std::string>()), 1u);
  const auto& records = ledger.at(project["id"].get<std::string>());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].to_json()["destination"], "live");
  EXPECT_EQ(records[0].theme_id, 5u);
  EXPECT_EQ(records[0].theme_name, "Dawn");

  // The CLI saw the check without a password, the list, then the pull of the live theme.
  std::vector<std::string> words;
  for (const auto& call : cli.calls()) {
    const auto& argv = call["argv"];
    words.push_back(argv[0].get<std::string>() + " " + argv[1].get<std::string>());
  }
  ASSERT_GE(words.size(), 3u);
  EXPECT_EQ(words[0], "theme list");
  EXPECT_EQ(words[1], "theme list");
  EXPECT_EQ(words[2], "theme pull");
  const auto pull = cli.calls()[2]["argv"];
  EXPECT_NE(std::find(pull.begin(), pull.end(), "5"), pull.end()) << pull.dump();
}

}  // namespace
