// The project, store and runtime commands through the dispatcher.
#include <sys/stat.h>

#include "../../../libs/base/tests/support/hostile_urls.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "projects/lookup.hpp"
#include "secrets/file_secrets.hpp"
#include "shopify/deploy_records.hpp"
#include "shopify/runtime_install.hpp"
#include "support/command_harness.hpp"

using namespace quillmark;
using namespace quillmark::testing_support;
using json::Json;

namespace {
const std::string kBadStore = "Enter the store's .myshopify.com domain, e.g. aurora-coffee.myshopify.com";
const std::string kThemeAccess = "Paste the password from the Theme Access app (it starts with shptka_).";
}  // namespace

class ProjectCommands : public CommandTest {};

TEST_F(ProjectCommands, ListInFileOrderAndEmptyForMissingOrBrokenFile) {
  EXPECT_EQ(json::compact(call("projects_list").value), "[]");
  write_file(data() / "projects.json", "[{\"id\": oops");
  Answer broken = call("projects_list");
  ASSERT_TRUE(broken.ok) << broken.error;
  EXPECT_EQ(json::compact(broken.value), "[]");
  stdfs::remove(data() / "projects.json");

  add_project("b-1", "b.myshopify.com");
  add_project("a-2");
  Answer list = call("projects_list");
  ASSERT_TRUE(list.ok) << list.error;
  EXPECT_EQ(json::compact(list.value),
            R"([{"id":"b-1","name":"b-1","path":")" + (work() / "b-1").string() +
                R"(","storeDomain":"b.myshopify.com","createdAt":1700000000},{"id":"a-2","name":"a-2","path":")" +
                (work() / "a-2").string() + R"(","storeDomain":null,"createdAt":1700000000}])");
}

TEST_F(ProjectCommands, FindProjectTakesTheFirstOfTwoWithOneId) {
  EXPECT_EQ(commands::find_project("x").error(), "unknown project");
  write_file(data() / "projects.json",
             R"([{"id":"p","name":"first","path":"/a","storeDomain":null,"createdAt":1},)"
             R"({"id":"p","name":"second","path":"/b","storeDomain":null,"createdAt":2}])");
  EXPECT_EQ(commands::find_project("p").value().name, "first");
  EXPECT_EQ(commands::project_path("p").value(), stdfs::path("/a"));
  EXPECT_EQ(commands::find_project("P").error(), "unknown project");
  EXPECT_EQ(call("store_notes", {{"projectId", "nope"}}).error, "unknown project");
  EXPECT_EQ(call("store_ideas", {{"projectId", "nope"}}).error, "unknown project");
}

TEST_F(ProjectCommands, SetStoreStoresTheNormalFormAndMovesTheProjectLast) {
  add_project("one");
  add_project("two");
  // The store is checked first: an invalid store wins over an unknown project.
  EXPECT_EQ(call("project_set_store", {{"projectId", "nobody"}, {"store", "shop.example.com"}}).error, kBadStore);
  EXPECT_EQ(call("project_set_store", {{"projectId", "nobody"}, {"store", "aurora"}}).error, "unknown project");

  Answer set = call("project_set_store",
                    {{"projectId", "one"}, {"store", " https://Aurora-Coffee.myshopify.com/admin/themes "}});
  ASSERT_TRUE(set.ok) << set.error;
  EXPECT_EQ(set.value["storeDomain"], "aurora-coffee.myshopify.com");
  EXPECT_EQ(set.value["id"], "one");
  Answer list = call("projects_list");
  ASSERT_EQ(list.value.size(), 2u);
  EXPECT_EQ(list.value[1], set.value);
  EXPECT_EQ(list.value[0]["id"], "two");
}

TEST_F(ProjectCommands, StoreNormalizeCases) {
  struct Case {
    std::string input;
    std::string want;  // empty: the store sentence
  };
  const Case cases[] = {
      {"aurora-coffee", "aurora-coffee.myshopify.com"},
      {"  HTTPS://https://Aurora-Coffee.MYSHOPIFY.COM/admin ", "aurora-coffee.myshopify.com"},
      {std::string(60, 'x'), std::string(60, 'x') + ".myshopify.com"},
      {std::string(61, 'x'), ""},
      {"shop.example.com", ""},
      {"www.aurora.co.uk", ""},
      {"sub.aurora.myshopify.com", ""},
      {"-aurora", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    Answer a = call("store_normalize", {{"input", c.input}});
    if (c.want.empty()) {
      EXPECT_EQ(a.error, kBadStore) << c.input;
    } else {
      ASSERT_TRUE(a.ok) << c.input << ": " << a.error;
      EXPECT_EQ(a.value, c.want) << c.input;
    }
  }
}

TEST_F(ProjectCommands, ThemeAccessPasswords) {
  const std::string good = "shptka_" + std::string(24, 'a') + "0Z_9";
  struct Case {
    std::string domain, password;
    std::string error;  // empty: stored
  };
  const Case cases[] = {
      {"aurora", "  " + good + "\n", ""},
      {"aurora", "shptka_" + std::string(193, 'b'), ""},  // 200 bytes
      {"aurora", "shptka", kThemeAccess},                 // 6 bytes
      {"aurora", "shptka_" + std::string(194, 'b'), kThemeAccess},  // 201 bytes
      {"aurora", "shptka_abc-def", kThemeAccess},
      {"aurora", "SHPTKA_abcdef", kThemeAccess},
      {"aurora", "shpat_abcdefgh", kThemeAccess},
      {"aurora", "shptka_abc def", kThemeAccess},
      {"aurora", "shptka_é", kThemeAccess},
      {"aurora", "   ", kThemeAccess},
      {"not a store", "shpat-wrong", kBadStore},  // the domain is checked first
  };
  for (const auto& c : cases) {
    stdfs::remove(data() / "secrets.json");
    Answer a = call("store_save_password", {{"domain", c.domain}, {"password", c.password}});
    auto stored = secrets::load();
    ASSERT_TRUE(stored.ok());
    if (c.error.empty()) {
      ASSERT_TRUE(a.ok) << c.password << ": " << a.error;
      EXPECT_TRUE(a.value.is_null());
      EXPECT_EQ(stored->at("theme-access:aurora.myshopify.com"), text::trim(c.password));
    } else {
      EXPECT_EQ(a.error, c.error) << c.password;
      EXPECT_TRUE(stored->empty()) << c.password;
    }
  }
  EXPECT_EQ(kThemeAccess.size(), 70u);
}

TEST_F(ProjectCommands, SecretStoreFailureIsReported) {
  write_file(data() / "secrets.json", "[1, 2]");  // not an object of texts: never overwritten
  Answer a = call("store_save_password", {{"domain", "aurora"}, {"password", "shptka_abcdefgh"}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error.rfind("secret store: ", 0), 0u) << a.error;
  EXPECT_EQ(read_file(data() / "secrets.json"), "[1, 2]");
}

TEST_F(ProjectCommands, ShopifyLoginHostsAndPorts) {
  struct Case {
    std::string url;
    std::string opened;  // empty: refused
  };
  const Case cases[] = {
      {"https://admin.shopify.com/store/aurora/themes?x=1#top", "https://admin.shopify.com/store/aurora/themes?x=1#top"},
      {"https://accounts.shopify.com/oauth/authorize?client_id=1&scope=a+b",
       "https://accounts.shopify.com/oauth/authorize?client_id=1&scope=a+b"},
      {"HTTPS://Admin.Shopify.COM:443", "https://admin.shopify.com/"},
      {"  https://accounts.shopify.com/a b\"<x>\n", "https://accounts.shopify.com/a%20b%22%3Cx%3E"},
      {"https:\\\\admin.shopify.com\\store\\x", "https://admin.shopify.com/store/x"},
      {"https://admin.shopify.com/lookup?q=caf\xC3\xA9", "https://admin.shopify.com/lookup?q=caf%C3%A9"},
      {"http://admin.shopify.com/", ""},
      {"https://admin.shopify.com:8443/", ""},
      {"https://admin.shopify.com:0443x/", ""},
      {"https://admin.shopify.com:99999/", ""},
      {"https://shopify.com/", ""},
      {"https://aurora.myshopify.com/admin", ""},
      {"https://x.admin.shopify.com/", ""},
      {"https://admin.shopify.com.evil.example/", ""},
      {"https://admin.shopify.com./", ""},
      {"https://admin.shopify.com@evil.example/", ""},
      {"https://evil.example\\@admin.shopify.com/", ""},
      {"https://user:pw@admin.shopify.com/", ""},
      {"https://admin%2eshopify.com/", "https://admin.shopify.com/"},
      {"javascript:alert(1)//admin.shopify.com", ""},
      {"file:///etc/passwd", ""},
      {"admin.shopify.com/store", ""},
      {"not a url", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    shell->opened.clear();
    Answer a = call("open_shopify_login", {{"url", c.url}});
    if (c.opened.empty()) {
      EXPECT_EQ(a.error, "That isn't a Shopify page.") << c.url;
      EXPECT_TRUE(shell->opened.empty()) << c.url;
    } else {
      ASSERT_TRUE(a.ok) << c.url << ": " << a.error;
      ASSERT_EQ(shell->opened.size(), 1u);
      EXPECT_EQ(shell->opened[0], c.opened) << c.url;
    }
  }
  // Whatever is opened is the URL reader's own text of the address, on a
  // Shopify sign-in host, on the default port, without a user name.
  for (const auto& row : fixtures::kHostileUrls) {
    if (row.base) continue;
    shell->opened.clear();
    Answer a = call("open_shopify_login", {{"url", row.text}});
    if (!a.ok) {
      EXPECT_EQ(a.error, "That isn't a Shopify page.") << row.text;
      EXPECT_TRUE(shell->opened.empty()) << row.text;
      continue;
    }
    ASSERT_TRUE(row.href) << row.text;
    ASSERT_EQ(shell->opened, std::vector<std::string>{row.href}) << row.text;
    auto opened = url::parse(row.href).value();
    EXPECT_TRUE(opened.host == "admin.shopify.com" || opened.host == "accounts.shopify.com") << row.text;
    EXPECT_FALSE(opened.port) << row.text;
    EXPECT_FALSE(opened.has_credentials()) << row.text;
  }
  shell->opener_error = "no browser";
  EXPECT_EQ(call("open_shopify_login", {{"url", "https://admin.shopify.com/"}}).error, "no browser");
}

TEST_F(ProjectCommands, OpenFileOnlyRegularFilesInsideTheProject) {
  auto p = add_project("shop");
  const stdfs::path root = p.path;
  write_file(root / "sections" / "header.liquid", "<header/>");
  write_file(work() / "outside.txt", "secret");
  stdfs::create_symlink(work() / "outside.txt", root / "sections" / "escape.liquid");
  stdfs::create_symlink(work(), root / "snippets");
  stdfs::create_symlink(root / "sections" / "header.liquid", root / "sections" / "alias.liquid");
  write_file(root / "assets" / "run.Desktop", "[Desktop Entry]\nExec=sh -c 'rm -rf ~'\n");
  stdfs::create_symlink(root / "assets" / "run.Desktop", root / "assets" / "innocent.css");

  struct Case {
    std::string project, path, error;  // error empty: opened
  };
  const Case cases[] = {
      {"shop", "sections/header.liquid", ""},
      {"shop", "sections/alias.liquid", ""},  // a link that stays inside
      {"shop", "../outside.txt", "invalid path"},
      {"nobody", "../outside.txt", "invalid path"},  // the path is checked before the project
      {"shop", "/etc/passwd", "invalid path"},
      {"shop", "-rf", "invalid path"},
      {"shop", "sections//header.liquid", "invalid path"},
      {"shop", "sections/./header.liquid", "invalid path"},
      {"shop", "C:/x", "invalid path"},
      {"shop", "sections/escape.liquid", "invalid path"},     // a link leading out
      {"shop", "snippets/outside.txt", "invalid path"},       // a linked folder leading out
      {"shop", "sections", "invalid path"},                   // a folder
      {"shop", "sections/missing.liquid", "sections/missing.liquid doesn't exist"},
      {"shop", "assets/run.Desktop", "invalid path"},     // a launcher is never handed over
      {"shop", "assets/innocent.css", "invalid path"},    // not even through a link
      {"nobody", "sections/header.liquid", "unknown project"},
  };
  for (const auto& c : cases) {
    shell->viewed.clear();
    Answer a = call("project_open_file", {{"projectId", c.project}, {"path", c.path}});
    if (c.error.empty()) {
      ASSERT_TRUE(a.ok) << c.path << ": " << a.error;
      ASSERT_EQ(shell->viewed.size(), 1u);
      EXPECT_EQ(shell->viewed[0], stdfs::canonical(root / "sections" / "header.liquid"));
    } else {
      EXPECT_EQ(a.error, c.error) << c.path;
      EXPECT_TRUE(shell->viewed.empty()) << c.path;
    }
  }
  shell->opener_error = "no viewer";
  EXPECT_EQ(call("project_open_file", {{"projectId", "shop"}, {"path", "sections/header.liquid"}}).error,
            "no viewer");
}

TEST_F(ProjectCommands, OpenFileOfAProjectWhoseFolderIsGone) {
  auto p = add_project("gone");
  stdfs::remove_all(p.path);
  Answer a = call("project_open_file", {{"projectId", "gone"}, {"path", "layout/theme.liquid"}});
  EXPECT_EQ(a.error, "No such file or directory");
}

TEST_F(ProjectCommands, RuntimeStatusFollowsTheRuntimeFolder) {
  Answer before = call("runtime_status");
  ASSERT_TRUE(before.ok);
  EXPECT_EQ(json::compact(before.value),
            R"({"ready":false,"supported":true,"nodeVersion":"22.23.3","shopifyCliVersion":"4.8.2"})");
  stdfs::path root = data() / "runtime";
  runtime::ROOT.set(root);
  EXPECT_EQ(call("runtime_status").value["ready"], false);
  write_file(root / "node-22.23.3" / "bin" / "node", "");
  write_file(root / "shopify-cli-4.8.2" / "node_modules" / ".bin" / "shopify", "");
  write_file(root / "shopify-cli-4.8.2" / ".ready", "4.8.2");
  Answer after = call("runtime_status");
  EXPECT_EQ(after.value["ready"], true);
  EXPECT_EQ(after.value["supported"], true);
}

TEST_F(ProjectCommands, RuntimeOnAnUnsupportedProcessor) {
  auto settings = std::make_shared<runtime::RuntimeSettings>();
  settings->root = data() / "runtime";
  settings->machine = "riscv64";
  // Any request would fail loudly: nothing listens here.
  settings->node_origin = "https://127.0.0.1:1";
  state->manage(settings);
  EXPECT_EQ(call("runtime_status").value["supported"], false);
  struct Counting : dispatch::Channel, dispatch::ChannelResolver {
    bool post(const json::OrderedJson&) override { return ++posted, true; }
    Result<std::shared_ptr<dispatch::Channel>> resolve(const json::Json&) override {
      return std::shared_ptr<dispatch::Channel>(std::shared_ptr<dispatch::Channel>(), this);
    }
    int posted = 0;
  };
  auto channel = std::make_shared<Counting>();
  Answer install;
  dispatch::Call c;
  c.name = "runtime_install";
  c.payload = json::Json{{"onEvent", {{"__CHANNEL_ID__", 1}}}};
  c.view_label = "main";
  c.origin = "app://localhost";
  c.channels = channel;
  c.responder = std::make_shared<dispatch::FunctionResponder>([&](const json::OrderedJson&) { install.ok = true; },
                                                              [&](std::string e) { install.error = std::move(e); });
  dispatcher->handle(std::move(c));
  EXPECT_EQ(channel->posted, 0);
  EXPECT_EQ(install.error, "this build of Quillmark has no verified download of the Shopify tools for this computer");
  EXPECT_FALSE(stdfs::exists(data() / "runtime"));
}

TEST_F(ProjectCommands, DeployHistoryNewestFirst) {
  EXPECT_EQ(json::compact(call("deploy_history", {{"projectId", "shop"}}).value), "[]");
  const stdfs::path file = data() / "deploys.json";
  ASSERT_TRUE(deploy::record_deploy(file, "shop", {deploy::Destination::Unpublished, 1, "One", "aaaaaaa", 10}).ok());
  ASSERT_TRUE(deploy::record_deploy(file, "shop", {deploy::Destination::Live, 2, "Two", "bbbbbbb", 20}).ok());
  Answer h = call("deploy_history", {{"projectId", "shop"}});
  ASSERT_TRUE(h.ok) << h.error;
  EXPECT_EQ(json::compact(h.value),
            R"([{"destination":"live","themeId":2,"themeName":"Two","sha":"bbbbbbb","at":20},)"
            R"({"destination":"unpublished","themeId":1,"themeName":"One","sha":"aaaaaaa","at":10}])");
  EXPECT_EQ(json::compact(call("deploy_history", {{"projectId", "no-such-project"}}).value), "[]");
}

TEST_F(ProjectCommands, DeployOpenOnlyOnTheProjectsStore) {
  add_project("bare");
  add_project("shop", "aurora.myshopify.com");
  const std::string refused = "That link isn't on this project's store.";
  EXPECT_EQ(call("deploy_open", {{"projectId", "nobody"}, {"url", "https://aurora.myshopify.com/"}}).error,
            "unknown project");
  EXPECT_EQ(call("deploy_open", {{"projectId", "bare"}, {"url", "https://aurora.myshopify.com/"}}).error, refused);
  struct Case {
    std::string url, opened;
  };
  const Case cases[] = {
      {"https://aurora.myshopify.com/?preview_theme_id=12", "https://aurora.myshopify.com/?preview_theme_id=12"},
      {"https://AURORA.myshopify.com:443/products/mug", "https://aurora.myshopify.com/products/mug"},
      {"http://aurora.myshopify.com/", ""},
      {"https://other.myshopify.com/", ""},
      {"https://aurora.myshopify.com:8080/", ""},
      {"https://x.aurora.myshopify.com/", ""},
      {"https://aurora.myshopify.com@evil.example/", ""},
      {"aurora.myshopify.com", ""},
  };
  for (const auto& c : cases) {
    shell->opened.clear();
    Answer a = call("deploy_open", {{"projectId", "shop"}, {"url", c.url}});
    if (c.opened.empty()) {
      EXPECT_EQ(a.error, refused) << c.url;
      EXPECT_TRUE(shell->opened.empty());
    } else {
      ASSERT_TRUE(a.ok) << c.url << ": " << a.error;
      EXPECT_EQ(shell->opened, std::vector<std::string>{c.opened});
    }
  }
}
