// deploy_push and deploy_publish through the dispatcher, in real repositories
// checked with the `git` command, against the fake store CLI (its log holds
// each call's arguments, working folder and Theme Access token).
#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include "../../../libs/workspace/tests/git_fixture.hpp"
#include "../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "agent/turn/run.hpp"
#include "client/account.hpp"
#include "client/secret_store.hpp"
#include "commands/agent/send.hpp"
#include "commands/agent/state.hpp"
#include "commands/deploy/deploy.hpp"
#include "secrets/file_secrets.hpp"
#include "shopify/cli.hpp"
#include "shopify/deploy_records.hpp"
#include "support/command_harness.hpp"
#include "workspace/git.hpp"
#include "workspace/store_profile.hpp"

using namespace quillmark;
using namespace quillmark::testing_support;
using namespace std::chrono_literals;
using git::testing::git_line;
using git::testing::git_out;

namespace {

constexpr const char* kStore = "aurora.myshopify.com";
constexpr const char* kPassword = "shptka_s3cr3t0000";

json::Json pushed_theme(std::uint64_t id, const std::string& name, const std::string& role = "unpublished") {
  return {{"id", id},
          {"name", name},
          {"role", role},
          {"preview_url", "https://" + std::string(kStore) + "/?preview_theme_id=" + std::to_string(id)},
          {"editor_url", "https://" + std::string(kStore) + "/admin/themes/" + std::to_string(id) + "/editor"}};
}

class DeployCommands : public CommandTest {
 protected:
  void SetUp() override {
    git::testing::isolate_git_config();
    CommandTest::SetUp();
    cli = std::make_unique<fakes::FakeCli>(work() / "fake");
    cli->write_program(work() / "bin" / "shopify");
    settings->search = (work() / "bin").string() + ":/usr/bin:/bin";
    settings->temp_root = work() / "tmp";
    stdfs::create_directories(*settings->temp_root);
    settings->push_limit = settings->publish_limit = settings->list_limit = settings->check_limit =
        settings->pull_limit = 30s;
    state->manage(settings);
    ASSERT_TRUE(secrets::set_secret(std::string("theme-access:") + kStore, kPassword).ok());
    cli->answer("theme push", {{"theme", pushed_theme(101, "Spring")}});
    cli->answer("theme publish", json::Json::object());
  }

  // A project on the store with a committed small theme.
  stdfs::path project(const std::string& id = "shop", std::optional<std::string> store = kStore) {
    stdfs::path folder = add_project(id, std::move(store)).path;
    write_file(folder / "layout/theme.liquid", "<html>{{ content_for_layout }}</html>\n");
    write_file(folder / "templates/index.json", "{\"sections\": {}, \"order\": []}\n");
    EXPECT_TRUE(git::init_job(folder).ok());
    EXPECT_TRUE(git::commit_all_job(folder, "Start").ok());
    return folder;
  }

  Answer push(const std::string& destination, const std::string& name = "Spring",
              std::optional<std::string> confirm = std::nullopt, std::optional<std::uint64_t> theme = std::nullopt,
              const std::string& id = "shop") {
    json::Json args = {{"projectId", id}, {"destination", destination}, {"name", name}};
    if (confirm) args["confirm"] = *confirm;
    if (theme) args["themeId"] = *theme;
    return call("deploy_push", args);
  }
  Answer publish(std::uint64_t theme, std::optional<std::string> confirm = "aurora", const std::string& id = "shop") {
    json::Json args = {{"projectId", id}, {"themeId", theme}};
    if (confirm) args["confirm"] = *confirm;
    return call("deploy_publish", args);
  }

  // The calls of one command family, oldest first.
  std::vector<json::Json> calls_of(const std::string& words) const {
    std::vector<json::Json> out;
    for (const auto& c : cli->calls()) {
      std::string joined;
      for (std::size_t i = 0; i < c["argv"].size() && i < 2; ++i) joined += (i ? " " : "") + c["argv"][i].get<std::string>();
      if (joined == words) out.push_back(c);
    }
    return out;
  }
  std::vector<deploy::DeployRecord> records(const std::string& id = "shop") const {
    auto ledger = deploy::load_deploys(data() / "deploys.json");
    auto it = ledger.find(id);
    return it == ledger.end() ? std::vector<deploy::DeployRecord>{} : it->second;
  }
  static std::string commits(const stdfs::path& folder) { return git_line(folder, {"rev-list", "--count", "HEAD"}); }
  static std::string subject(const stdfs::path& folder) { return git_line(folder, {"log", "-1", "--format=%s"}); }

  std::shared_ptr<commands::deploy::DeploySettings> settings = std::make_shared<commands::deploy::DeploySettings>();
  std::unique_ptr<fakes::FakeCli> cli;
};

TEST_F(DeployCommands, ThemeNames) {
  const stdfs::path folder = project();
  std::string fifty, fifty_one;
  for (int i = 0; i < 50; ++i) fifty += "\u00e9";
  fifty_one = fifty + "\u00e9";
  struct Case {
    std::string name;
    std::string theme_argument;  // empty: refused
  };
  const Case cases[] = {
      {fifty, "--theme=" + fifty},
      {fifty_one, ""},
      {"   ", ""},
      {"", ""},
      {"Spring\tSale", ""},
      {"Spring\u0085Sale", ""},  // a C1 control
      {"Spring\x7fSale", ""},
      {" \tSpring Sale\t ", "--theme=Spring Sale"},
  };
  for (const auto& c : cases) {
    cli->clear_log();
    const std::string head = git_line(folder, {"rev-parse", "HEAD"});
    write_file(folder / "assets/note.txt", c.name);  // a change the push would commit
    Answer a = push("unpublished", c.name);
    if (c.theme_argument.empty()) {
      EXPECT_EQ(a.error, "Theme names are 1\u201350 characters") << c.name;
      EXPECT_TRUE(cli->calls().empty()) << c.name;
      EXPECT_EQ(git_line(folder, {"rev-parse", "HEAD"}), head) << c.name;
    } else {
      ASSERT_TRUE(a.ok) << c.name << ": " << a.error;
      auto pushes = calls_of("theme push");
      ASSERT_EQ(pushes.size(), 1u);
      EXPECT_EQ(pushes[0]["argv"][8], c.theme_argument);
    }
  }
}

TEST_F(DeployCommands, PushWithoutKnownProblemsIsStrictAndRecorded) {
  const stdfs::path folder = project();
  write_file(folder / "sections/new.liquid", "<p>new</p>\n");
  Answer a = push("unpublished");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(subject(folder), "Before push: Spring");
  EXPECT_EQ(git_out(folder, {"status", "--porcelain"}), "");
  const std::string head = git_line(folder, {"rev-parse", "--short=7", "HEAD"});

  EXPECT_TRUE(calls_of("theme check").empty());
  auto pushes = calls_of("theme push");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0]["argv"], json::Json({"theme", "push", "--unpublished", "--strict", "--json", "--no-color",
                                           "--path", folder.string(), "--theme=Spring", "--store", kStore}));
  EXPECT_EQ(pushes[0]["cwd"], folder.string());
  EXPECT_EQ(pushes[0]["token"], kPassword);

  // The keys in order; ms is whatever it took.
  json::OrderedJson expected = a.value;
  expected["ms"] = 0;
  EXPECT_EQ(json::compact(expected),
            R"({"theme":{"id":101,"name":"Spring","role":"unpublished",)"
            R"("previewUrl":"https://aurora.myshopify.com/?preview_theme_id=101",)"
            R"("editorUrl":"https://aurora.myshopify.com/admin/themes/101/editor"},)"
            R"("published":false,"files":3,"ms":0,"sha":")" +
                head + R"("})");
  auto recorded = records();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].destination, deploy::Destination::Unpublished);
  EXPECT_EQ(recorded[0].theme_id, 101u);
  EXPECT_EQ(recorded[0].theme_name, "Spring");
  EXPECT_EQ(recorded[0].sha, head);

  // Unchanged: no commit, HEAD is the sha; "share" is recorded as such.
  Answer again = push("share");
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(commits(folder), "2");
  EXPECT_EQ(again.value["sha"], head);
  EXPECT_EQ(records().at(0).destination, deploy::Destination::Share);

  // Nothing logged anywhere holds the password.
  for (const auto& line : log_lines) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

TEST_F(DeployCommands, KnownProblemsRunThemeCheckAndDropStrict) {
  const stdfs::path folder = project();
  write_file(folder / ".quillmark/known-problems.json",
             R"([{"path": "layout/theme.liquid", "check": "MissingAsset", "message": "Old"}])");
  auto offense = [](const std::string& check, const std::string& message) {
    return json::Json{{"check", check}, {"severity", 0}, {"start_row", 0}, {"end_row", 0}, {"message", message}};
  };
  auto report = [&](std::vector<json::Json> offenses) {
    cli->answer("theme check",
                {{"report", json::Json::array({{{"path", "layout/theme.liquid"}, {"offenses", offenses}}})}, {"exit", 1}});
  };
  report({offense("MissingAsset", "Old")});
  Answer known = push("unpublished");
  ASSERT_TRUE(known.ok) << known.error;
  EXPECT_EQ(calls_of("theme check").size(), 1u);
  auto argv = calls_of("theme push").at(0)["argv"];
  EXPECT_EQ(std::find(argv.begin(), argv.end(), "--strict"), argv.end());

  struct Case {
    std::vector<json::Json> offenses;
    std::string error;
  };
  const Case cases[] = {
      {{offense("MissingAsset", "Old"), offense("LiquidSyntax", "New")},
       "1 theme problem to fix first (see Theme health)"},
      {{offense("LiquidSyntax", "New"), offense("LiquidSyntax", "Newer")},
       "2 theme problems to fix first (see Theme health)"},
  };
  for (const auto& c : cases) {
    report(c.offenses);
    write_file(folder / "layout/theme.liquid", c.error);  // a new fingerprint: Theme Check runs again
    cli->clear_log();
    Answer a = push("unpublished");
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(calls_of("theme check").size(), 1u);
    EXPECT_TRUE(calls_of("theme push").empty());
  }
}

TEST_F(DeployCommands, ExistingTheme) {
  const stdfs::path folder = project();
  cli->answer("theme list", {{"themes", json::Json::array({pushed_theme(5, "Dawn", "live"),
                                                            pushed_theme(77, "Draft")})}});
  EXPECT_EQ(push("existing").error, "Choose a theme to update");
  EXPECT_EQ(push("existing", "Spring", std::nullopt, 9).error, "That theme isn't on the store anymore");
  EXPECT_EQ(push("existing", "Spring", std::nullopt, 5).error,
            "\u201cDawn\u201d is live \u2014 only unpublished themes can be updated here");
  EXPECT_TRUE(calls_of("theme push").empty());
  EXPECT_EQ(calls_of("theme list").at(0)["cwd"], folder.string());

  cli->answer("theme push", {{"theme", pushed_theme(77, "Draft")}});
  Answer a = push("existing", "Spring", std::nullopt, 77);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(calls_of("theme push").at(0)["argv"],
            json::Json({"theme", "push", "--strict", "--json", "--no-color", "--path", folder.string(), "--theme", "77",
                        "--store", kStore}));
  EXPECT_EQ(records().at(0).destination, deploy::Destination::Existing);
  EXPECT_EQ(records().at(0).theme_name, "Draft");
}

TEST_F(DeployCommands, PushFailures) {
  const stdfs::path folder = project();
  const std::string error = R"({"error": {"message": "Store not found"}})";
  cli->answer("theme push", {{"stdout", "Uploading\n"}, {"stderr", error + "\n"}, {"exit", 1}});
  write_file(folder / "sections/a.liquid", "a\n");
  EXPECT_EQ(push("unpublished").error, deploy::parse_cli_failure(error + "\n\nUploading\n"));
  EXPECT_EQ(subject(folder), "Before push: Spring");  // the commit stays

  cli->answer("theme push", {{"theme", pushed_theme(101, "Spring")}, {"errorFirst", true}, {"exit", 1}});
  Answer sent = push("unpublished");
  EXPECT_EQ(sent.error.rfind("Sent to \u201cSpring\u201d, but Shopify reported errors: Some files failed to upload", 0),
            0u)
      << sent.error;
  EXPECT_TRUE(records().empty());

  // A running turn: its sentence, no commit, no CLI.
  write_file(folder / "sections/b.liquid", "b\n");
  cli->clear_log();
  state->get<commands::agent::RunningTurns>().projects.with([](auto& s) { s.insert("shop"); });
  EXPECT_EQ(push("unpublished").error, "Wait for the agent to finish this turn.");
  EXPECT_EQ(commits(folder), "2");
  EXPECT_TRUE(cli->calls().empty());
}

TEST_F(DeployCommands, NoStoreAndUnreadableSecrets) {
  project("bare", std::nullopt);
  EXPECT_EQ(push("unpublished", "Spring", std::nullopt, std::nullopt, "bare").error,
            "Connect a store to this project first.");
  // Without a store the store sentence comes first, never "Type  to publish".
  EXPECT_EQ(push("live", "Spring", "x", std::nullopt, "bare").error, "Connect a store to this project first.");
  EXPECT_EQ(publish(1, "x", "bare").error, "Connect a store to this project first.");
  EXPECT_EQ(push("unpublished", "Spring", std::nullopt, std::nullopt, "nobody").error, "unknown project");

  project();
  write_file(data() / "secrets.json", "not json");
  EXPECT_EQ(push("unpublished").error.rfind("secret store: ", 0), 0u);
  EXPECT_TRUE(cli->calls().empty());
}

TEST_F(DeployCommands, TypedConfirmation) {
  const stdfs::path folder = project();
  ASSERT_TRUE(deploy::record_deploy(data() / "deploys.json", "shop",
                                    {deploy::Destination::Unpublished, 101, "Spring", "abcdef1", 10})
                  .ok());
  struct Case {
    std::optional<std::string> typed;
    bool passes;
  };
  const Case cases[] = {
      {"aurora", true},
      {"  aurora \t", true},
      {"Aurora", false},
      {"aurora.myshopify.com", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    const std::string label = c.typed.value_or("(absent)");
    for (const bool live_push : {true, false}) {
      cli->clear_log();
      Answer a = live_push ? push("live", "Spring", c.typed) : publish(101, c.typed);
      if (c.passes) {
        EXPECT_TRUE(a.ok) << label << ": " << a.error;
        EXPECT_EQ(calls_of("theme publish").size(), 1u) << label;
      } else {
        EXPECT_EQ(a.error, "Type aurora to publish to the live store.") << label;
        EXPECT_TRUE(cli->calls().empty()) << label;
      }
    }
  }
  // A domain without the platform's suffix is typed whole.
  project("other", "shop.example.com");
  EXPECT_EQ(push("live", "Spring", "shop", std::nullopt, "other").error,
            "Type shop.example.com to publish to the live store.");
}

TEST_F(DeployCommands, LivePushThenPublish) {
  const stdfs::path folder = project();
  cli->answer("theme publish", {{"error", "Publishing is not allowed on this plan"}});
  Answer failed = push("live", "Spring", "aurora");
  EXPECT_EQ(failed.error.rfind("Publishing is not allowed on this plan", 0), 0u) << failed.error;
  EXPECT_EQ(calls_of("theme publish").at(0)["argv"],
            json::Json({"theme", "publish", "--force", "--no-color", "--theme", "101", "--store", kStore}));
  // The theme is on the store: recorded as unpublished, so it can be published.
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].destination, deploy::Destination::Unpublished);
  EXPECT_EQ(records()[0].theme_id, 101u);

  cli->answer("theme publish", json::Json::object());
  Answer published = publish(101);
  ASSERT_TRUE(published.ok) << published.error;
  EXPECT_TRUE(published.value.is_null());
  EXPECT_EQ(records()[0].destination, deploy::Destination::Live);

  write_file(folder / "sections/c.liquid", "c\n");
  cli->answer("theme push", {{"theme", pushed_theme(102, "Summer")}});
  Answer live = push("live", "Summer", "aurora");
  ASSERT_TRUE(live.ok) << live.error;
  EXPECT_EQ(live.value["theme"]["role"], "live");
  EXPECT_EQ(live.value["published"], true);
  EXPECT_EQ(records()[0].destination, deploy::Destination::Live);
  EXPECT_EQ(records()[0].theme_id, 102u);
}

TEST_F(DeployCommands, PublishOnlyThemesOfThisProject) {
  project();
  project("other");
  const stdfs::path ledger = data() / "deploys.json";
  ASSERT_TRUE(deploy::record_deploy(ledger, "other", {deploy::Destination::Unpublished, 300, "Theirs", "1111111", 5}).ok());
  ASSERT_TRUE(deploy::record_deploy(ledger, "shop", {deploy::Destination::Share, 200, "Shared", "2222222", 6}).ok());
  ASSERT_TRUE(deploy::record_deploy(ledger, "shop", {deploy::Destination::Unpublished, 201, "Later", "3333333", 7}).ok());

  EXPECT_EQ(publish(300).error, "Only themes pushed from this project can be published here.");
  EXPECT_TRUE(cli->calls().empty());

  ASSERT_TRUE(publish(200).ok);
  ASSERT_TRUE(publish(200).ok);
  auto list = records();
  ASSERT_EQ(list.size(), 4u);
  for (int i : {0, 1}) {
    EXPECT_EQ(list[i].destination, deploy::Destination::Live);
    EXPECT_EQ(list[i].theme_id, 200u);
    EXPECT_EQ(list[i].theme_name, "Shared");
    EXPECT_EQ(list[i].sha, "2222222");
  }
  EXPECT_GE(list[0].at, list[1].at);
  EXPECT_EQ(list[2].theme_name, "Later");
  EXPECT_EQ(calls_of("theme publish").size(), 2u);
  EXPECT_EQ(records("other").size(), 1u);

  cli->answer("theme publish", {{"hang", true}});
  settings->publish_limit = 300ms;
  EXPECT_EQ(publish(200).error, "The Shopify CLI timed out");
  EXPECT_EQ(records().size(), 4u);
}

TEST_F(DeployCommands, OneDeployAtATimePerProject) {
  const stdfs::path folder = project();
  project("other");
  ASSERT_TRUE(deploy::record_deploy(data() / "deploys.json", "shop",
                                    {deploy::Destination::Live, 101, "Spring", "abcdef1", 10})
                  .ok());
  const stdfs::path release = work() / "release";
  cli->answer("theme push", {{"theme", pushed_theme(101, "Spring")}, {"waitFor", release.string()}});
  write_file(folder / "sections/a.liquid", "a\n");
  Answer first;
  std::thread running([&] { first = push("unpublished"); });
  while (calls_of("theme push").empty()) std::this_thread::sleep_for(10ms);

  EXPECT_EQ(push("unpublished").error, "Wait for the current deploy of this project to finish.");
  EXPECT_EQ(publish(101).error, "Wait for the current deploy of this project to finish.");
  EXPECT_EQ(call("deploy_pull_editor", {{"projectId", "shop"}}).error,
            "Wait for the current deploy of this project to finish.");
  // Another project is not held up.
  cli->answer("theme push", {{"theme", pushed_theme(102, "Other")}});
  Answer other = push("unpublished", "Other", std::nullopt, std::nullopt, "other");
  EXPECT_TRUE(other.ok) << other.error;

  write_file(release, "");
  running.join();
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(calls_of("theme push").size(), 2u);
  Answer after = push("unpublished");
  EXPECT_TRUE(after.ok) << after.error;
}

// deploy_preflight and deploy_pull_editor: the project has templates, a
// section group and theme settings, published live as theme 5 at its HEAD.
class EditorFiles : public DeployCommands {
 protected:
  stdfs::path published(const std::string& id = "shop") {
    stdfs::path folder = project(id);
    write_file(folder / "templates/product.json", "{\"sections\": {\"main\": {\"type\": \"main-product\"}}}\n");
    write_file(folder / "sections/header-group.json", "{\"type\": \"header\", \"sections\": {}}\n");
    write_file(folder / "config/settings_data.json", "{\"current\": {\"colors\": \"blue\"}}\n");
    EXPECT_TRUE(git::commit_all_job(folder, "Theme").ok());
    EXPECT_TRUE(deploy::record_deploy(data() / "deploys.json", id,
                                      {deploy::Destination::Live, 5, "Shop theme",
                                       git_line(folder, {"rev-parse", "--short=7", "HEAD"}), 20})
                    .ok());
    cli->answer("theme check", {{"report", json::Json::array()}});
    cli->answer("theme list", {{"themes", json::Json::array({pushed_theme(5, "Shop theme", "live")})}});
    return folder;
  }
  Answer preflight(const std::string& id = "shop") { return call("deploy_preflight", {{"projectId", id}}); }
  Answer pull(const std::string& id = "shop") { return call("deploy_pull_editor", {{"projectId", id}}); }
  // The pull as the dialog asks for it: the paths its preflight showed.
  Answer pull_shown(const json::Json& paths) {
    return call("deploy_pull_editor", {{"projectId", "shop"}, {"paths", paths}});
  }
  // The editor items of the four summaries.
  static std::vector<json::Json> editor_items(const json::Json& report) {
    std::vector<json::Json> out;
    for (const char* d : {"unpublished", "share", "live", "existing"}) out.push_back(report[d]["items"][1]);
    return out;
  }
  bool temp_empty() const { return stdfs::is_empty(work() / "tmp"); }
};

TEST_F(EditorFiles, PreflightReportWithoutALiveTheme) {
  const stdfs::path folder = project();
  cli->answer("theme check", {{"report", json::Json::array()}});
  cli->answer("theme list", {{"themes", json::Json::array({pushed_theme(7, "Seven"), pushed_theme(9, "Nine"),
                                                            pushed_theme(4, "Dev", "development")})}});
  const std::string head = git_line(folder, {"rev-parse", "HEAD"});
  Answer a = preflight();
  ASSERT_TRUE(a.ok) << a.error;
  const std::string summary =
      R"({"items":[{"id":"check","status":"ok","text":"Theme health: nothing blocks publishing"},)"
      R"({"id":"editor","status":"ok","text":"The store has no live theme yet"}],"blocked":false})";
  auto theme = [](int id, const std::string& name) {
    return fmt::format(R"({{"id":{0},"name":"{1}","role":"unpublished",)"
                       R"("previewUrl":"https://aurora.myshopify.com/?preview_theme_id={0}",)"
                       R"("editorUrl":"https://aurora.myshopify.com/admin/themes/{0}/editor"}})",
                       id, name);
  };
  EXPECT_EQ(json::compact(a.value), R"({"unpublished":)" + summary + R"(,"share":)" + summary + R"(,"live":)" +
                                        summary + R"(,"existing":)" + summary + R"(,"themes":[)" + theme(9, "Nine") +
                                        "," + theme(7, "Seven") +
                                        R"(],"files":2,"liveTheme":null,"editorChanges":[]})");
  // Both ran in the project folder; nothing was pulled or changed.
  for (const char* words : {"theme check", "theme list"}) EXPECT_EQ(calls_of(words).at(0)["cwd"], folder.string());
  EXPECT_TRUE(calls_of("theme pull").empty());
  EXPECT_EQ(git_line(folder, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git_out(folder, {"status", "--porcelain"}), "");

  // A live theme this project never published: the warning for "live" only.
  cli->answer("theme list", {{"themes", json::Json::array({pushed_theme(3, "Dawn", "live")})}});
  Answer other = preflight();
  ASSERT_TRUE(other.ok) << other.error;
  auto items = editor_items(other.value);
  const std::string stays = "Your live theme \u201cDawn\u201d stays as it is; this saves a separate theme";
  for (int i : {0, 1, 3}) EXPECT_EQ(items[i], json::Json({{"id", "editor"}, {"status", "ok"}, {"text", stays}}));
  EXPECT_EQ(items[2], json::Json({{"id", "editor"},
                                  {"status", "warn"},
                                  {"text", "Your live theme is \u201cDawn\u201d. Publishing replaces it for customers. "
                                           "It stays in your theme library, but changes made to it in the theme "
                                           "editor don't carry over"}}));
  EXPECT_EQ(other.value["liveTheme"]["id"], 3);
  EXPECT_TRUE(calls_of("theme pull").empty());
}

TEST_F(EditorFiles, PreflightComparesTheEditorFilesOfTheProjectsLiveTheme) {
  const stdfs::path folder = published();
  // Since the publish the project changed its product template; the editor
  // put it back as it was published, and only reformatted the home page.
  write_file(folder / "templates/product.json", "{\"sections\": {}}\n");
  const std::string status = git_out(folder, {"status", "--porcelain"});
  json::Json files = {
      {"templates/index.json", "{\n  // edited\n  \"order\": [],\n  \"sections\": {}\n}\n"},
      {"templates/product.json", "{\"sections\": {\"main\": {\"type\": \"main-product\"}}}"},
      {"sections/header-group.json", "{\"type\": \"header\", \"sections\": {\"a\": {}}}"},
      {"config/settings_data.json", "{\"current\": {\"colors\": \"red\"}}"},
      {"templates/page.json", "{}"},
      {"templates/customers/account.json", "{}"},
      {"sections/footer-group.json", "{}"},
  };
  cli->answer("theme pull", {{"files", files}});
  Answer a = preflight();
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["editorChanges"],
            json::Json({"config/settings_data.json", "sections/footer-group.json", "sections/header-group.json",
                        "templates/customers/account.json", "templates/page.json"}));
  for (const auto& item : editor_items(a.value))
    EXPECT_EQ(item, json::Json({{"id", "editor"},
                                {"status", "warn"},
                                {"text", "5 files changed in Shopify's theme editor that Quillmark doesn't have yet "
                                         "(config/settings_data.json, sections/footer-group.json, "
                                         "sections/header-group.json). Sending now replaces those changes"}}));
  auto pulls = calls_of("theme pull");
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(pulls[0]["cwd"], folder.string());
  EXPECT_EQ(pulls[0]["argv"][5], "5");
  EXPECT_TRUE(temp_empty());
  EXPECT_EQ(git_out(folder, {"status", "--porcelain"}), status);

  // Only the reverted and reformatted files: nothing new.
  files.erase("sections/header-group.json");
  files.erase("config/settings_data.json");
  files.erase("templates/page.json");
  files.erase("templates/customers/account.json");
  files.erase("sections/footer-group.json");
  cli->answer("theme pull", {{"files", files}});
  Answer none = preflight();
  EXPECT_EQ(none.value["editorChanges"], json::Json::array());
  EXPECT_EQ(editor_items(none.value)[2],
            json::Json({{"id", "editor"}, {"status", "ok"}, {"text", "No new theme editor changes on \u201cShop theme\u201d"}}));

  cli->answer("theme pull", {{"stderr", "Theme not found"}, {"exit", 1}});
  Answer failed = preflight();
  ASSERT_TRUE(failed.ok) << failed.error;
  EXPECT_EQ(editor_items(failed.value)[0],
            json::Json({{"id", "editor"},
                        {"status", "warn"},
                        {"text", "Couldn't compare theme editor changes: " + deploy::parse_cli_failure("Theme not found\n")}}));
  EXPECT_TRUE(temp_empty());
}

TEST_F(EditorFiles, PreflightLargeFilesAndFailures) {
  const stdfs::path folder = project();
  cli->answer("theme check", {{"report", json::Json::array()}});
  cli->answer("theme list", {{"themes", json::Json::array()}});
  for (auto [path, size] : {std::pair<const char*, std::uintmax_t>{"assets/video.mp4", 25 * 1048576},
                            {"assets/exactly-20.bin", 20'971'520},
                            {"assets/exactly-5.bin", 5'242'880}}) {
    write_file(folder / path, "");
    stdfs::resize_file(folder / path, size);  // sparse
  }
  Answer a = preflight();
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["files"], 5);
  for (const char* d : {"unpublished", "share", "live", "existing"}) {
    const auto& items = a.value[d]["items"];
    ASSERT_EQ(items.size(), 4u) << d;
    EXPECT_EQ(items[2], json::Json({{"id", "asset"},
                                    {"status", "warn"},
                                    {"text", "assets/exactly-20.bin is 20 MB, which can slow down your store"}}));
    EXPECT_EQ(items[3], json::Json({{"id", "asset"},
                                    {"status", "block"},
                                    {"text", "assets/video.mp4 is 25 MB, which is over Shopify's 20 MB limit"}}));
    EXPECT_EQ(a.value[d]["blocked"], true);
  }
  stdfs::remove(folder / "assets/video.mp4");

  // A store that cannot be listed blocks everything; a failed Theme Check is an item.
  cli->answer("theme list", {{"stderr", "Could not find store"}, {"exit", 1}});
  cli->answer("theme check", {{"stdout", "no report"}, {"exit", 1}});
  Answer failed = preflight();
  ASSERT_TRUE(failed.ok) << failed.error;
  EXPECT_EQ(failed.value["themes"], json::Json::array());
  EXPECT_TRUE(failed.value["liveTheme"].is_null());
  for (const char* d : {"unpublished", "share", "live", "existing"}) {
    EXPECT_EQ(failed.value[d]["items"][0],
              json::Json({{"id", "check"},
                          {"status", "block"},
                          {"text", "The theme couldn't be checked: Couldn't read the Theme Check report"}}));
    EXPECT_EQ(failed.value[d]["items"][1],
              json::Json({{"id", "store"},
                          {"status", "block"},
                          {"text", "Couldn't reach the store: " + deploy::parse_cli_failure("Could not find store\n")}}));
    EXPECT_EQ(failed.value[d]["blocked"], true);
  }

  project("bare", std::nullopt);
  EXPECT_EQ(preflight("bare").error, "Connect a store to this project first.");
  EXPECT_EQ(preflight("nobody").error, "unknown project");
}

TEST_F(EditorFiles, PreflightRunsThemeCheckAndTheListTogether) {
  project();
  // Theme Check answers only once the list has started: run one after the
  // other, it would reach its limit first.
  settings->check_limit = 5s;
  cli->answer("theme check", {{"report", json::Json::array()}, {"waitForCall", "theme list"}});
  cli->answer("theme list", {{"themes", json::Json::array()}});
  Answer a = preflight();
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["live"]["items"][0]["text"], "Theme health: nothing blocks publishing");
}

TEST_F(EditorFiles, PullWritesTheEditorsFilesWithoutCommitting) {
  const stdfs::path folder = published();
  // Another theme is live now: the recorded one is pulled all the same.
  cli->answer("theme list", {{"themes", json::Json::array({pushed_theme(8, "Other", "live")})}});
  const std::string head = git_line(folder, {"rev-parse", "HEAD"});
  const std::string header = "{\"type\": \"header\", \"sections\": {\"a\": {\"type\": \"bar\"}}}";
  const std::string account = "{\"sections\": {}}";
  cli->answer("theme pull", {{"files",
                              {{"templates/index.json", "{\n  \"order\": [],\n  \"sections\": {}\n}"},
                               {"config/settings_data.json", "{\"current\": {\"colors\": \"blue\"}}"},
                               {"sections/header-group.json", header},
                               {"templates/customers/account.json", account}}}});
  Answer a = pull();
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, json::Json({"sections/header-group.json", "templates/customers/account.json"}));
  EXPECT_EQ(read_file(folder / "sections/header-group.json"), header);
  EXPECT_EQ(read_file(folder / "templates/customers/account.json"), account);
  EXPECT_EQ(git_line(folder, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git_out(folder, {"status", "--porcelain"}), " M sections/header-group.json\n?? templates/customers/\n");
  auto pulls = calls_of("theme pull");
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(pulls[0]["argv"][5], "5");
  EXPECT_EQ(pulls[0]["cwd"], folder.string());
  EXPECT_EQ(pulls[0]["token"], kPassword);
  EXPECT_TRUE(calls_of("theme list").empty());
  EXPECT_TRUE(temp_empty());

  // The same again: nothing differs, nothing changes.
  Answer again = pull();
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.value, json::Json::array());
  EXPECT_EQ(git_line(folder, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git_out(folder, {"status", "--porcelain"}), " M sections/header-group.json\n?? templates/customers/\n");

  // A local edit git does not hold is committed before a pulled file replaces it.
  write_file(folder / "sections/header-group.json", "{\"type\": \"header\", \"local\": true}");
  Answer edited = pull();
  ASSERT_TRUE(edited.ok) << edited.error;
  EXPECT_EQ(edited.value, json::Json({"sections/header-group.json"}));
  EXPECT_EQ(git_line(folder, {"log", "-1", "--format=%s"}), "Changes made outside Quillmark");
  EXPECT_EQ(git_out(folder, {"show", "HEAD:sections/header-group.json"}), "{\"type\": \"header\", \"local\": true}");
  EXPECT_EQ(git_out(folder, {"status", "--porcelain"}), " M sections/header-group.json\n");
}

TEST_F(EditorFiles, PullBringsInOnlyWhatThePreflightShowed) {
  const stdfs::path folder = published();
  const std::string published_index = read_file(folder / "templates/index.json");
  const std::string published_header = read_file(folder / "sections/header-group.json");
  // Since the publish the agent added a section to the home page and changed
  // the header group, both committed as its checkpoint.
  const std::string agents_index = "{\"sections\": {\"hero\": {\"type\": \"hero\"}}, \"order\": [\"hero\"]}\n";
  const std::string agents_header = "{\"type\": \"header\", \"sections\": {\"agent\": {}}}\n";
  write_file(folder / "templates/index.json", agents_index);
  write_file(folder / "sections/header-group.json", agents_header);
  ASSERT_TRUE(git::commit_all_job(folder, "Agent: add a hero").ok());
  const std::string head = git_line(folder, {"rev-parse", "HEAD"});
  // In the theme editor the merchant changed the colours and the header group
  // too; the home page there is still the published one.
  const std::string editors_settings = "{\"current\": {\"colors\": \"red\"}}";
  const std::string editors_header = "{\"type\": \"header\", \"sections\": {\"editor\": {}}}";
  cli->answer("theme pull", {{"files",
                              {{"templates/index.json", published_index},
                               {"templates/product.json", read_file(folder / "templates/product.json")},
                               {"sections/header-group.json", editors_header},
                               {"config/settings_data.json", editors_settings}}}});
  ASSERT_NE(published_header, agents_header);

  Answer shown = preflight();
  ASSERT_TRUE(shown.ok) << shown.error;
  EXPECT_EQ(shown.value["editorChanges"], json::Json({"config/settings_data.json", "sections/header-group.json"}));
  Answer a = pull();
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, shown.value["editorChanges"]);
  EXPECT_EQ(read_file(folder / "templates/index.json"), agents_index);
  EXPECT_EQ(read_file(folder / "config/settings_data.json"), editors_settings);
  // Changed on both sides: the dialog listed it, so the editor's version comes in.
  EXPECT_EQ(read_file(folder / "sections/header-group.json"), editors_header);
  EXPECT_EQ(git_line(folder, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git_out(folder, {"status", "--porcelain"}), " M config/settings_data.json\n M sections/header-group.json\n");
  EXPECT_TRUE(temp_empty());
}

TEST_F(EditorFiles, PullWithTheDialogsPathsWritesNoFileTheDialogDidNotShow) {
  const stdfs::path folder = published();
  const std::string header = read_file(folder / "sections/header-group.json");
  const std::string editors_settings = "{\"current\": {\"colors\": \"red\"}}";
  const std::string editors_product = "{\"sections\": {\"editor\": {}}}";
  cli->answer("theme pull", {{"files", {{"config/settings_data.json", editors_settings},
                                        {"templates/product.json", editors_product}}}});
  Answer shown = preflight();
  ASSERT_TRUE(shown.ok) << shown.error;
  ASSERT_EQ(shown.value["editorChanges"], json::Json({"config/settings_data.json", "templates/product.json"}));
  // After the preflight the editor changed the header group as well, and put
  // the product template back as it was published.
  cli->answer("theme pull", {{"files",
                              {{"config/settings_data.json", editors_settings},
                               {"templates/product.json", read_file(folder / "templates/product.json")},
                               {"sections/header-group.json", "{\"sections\": {\"late\": {}}}"}}}});
  // A path the preflight never lists is not written either.
  Answer a = pull_shown(json::Json({"config/settings_data.json", "templates/product.json", "../outside.json"}));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, json::Json({"config/settings_data.json"}));
  EXPECT_EQ(read_file(folder / "config/settings_data.json"), editors_settings);
  EXPECT_EQ(read_file(folder / "sections/header-group.json"), header);
  EXPECT_EQ(git_out(folder, {"status", "--porcelain"}), " M config/settings_data.json\n");
  EXPECT_TRUE(temp_empty());

  // Nothing shown: nothing written; the arguments are read by the table.
  Answer none = pull_shown(json::Json::array());
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_EQ(none.value, json::Json::array());
  EXPECT_EQ(read_file(folder / "sections/header-group.json"), header);
  EXPECT_EQ(pull_shown(json::Json({5})).error,
            "invalid args `paths` for command `deploy_pull_editor`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(pull_shown("templates/index.json").error,
            "invalid args `paths` for command `deploy_pull_editor`: invalid type: string \"templates/index.json\", "
            "expected a sequence");
  // Without the paths, every file that is still an editor change comes in.
  Answer all = call("deploy_pull_editor", {{"projectId", "shop"}, {"paths", nullptr}});
  ASSERT_TRUE(all.ok) << all.error;
  EXPECT_EQ(all.value, json::Json({"sections/header-group.json"}));
}

// The page's end of a turn's events, which this test does not read.
class NoPage : public dispatch::ChannelResolver {
  struct Dropped : dispatch::Channel {
    bool post(const json::OrderedJson&) override { return true; }
  };

 public:
  Result<std::shared_ptr<dispatch::Channel>> resolve(const json::Json&) override {
    return std::shared_ptr<dispatch::Channel>(std::make_shared<Dropped>());
  }
};

TEST_F(EditorFiles, NoAgentTurnStartsWhileAPullWritesTheProject) {
  const stdfs::path folder = published();
  // The store profile is fresh, so a turn reads no storefront.
  store_profile::StoreProfile profile;
  profile.fetched_at = std::numeric_limits<std::uint32_t>::max();
  write_file(store_profile::profile_path(folder), store_profile::to_text(profile));
  git::exclude_path(folder, store_profile::kProfileRelativePath);
  // Signed out: the AI levels come from the catalog, no request leaves.
  account::AccountOptions signed_out;
  signed_out.api.base_url = "https://127.0.0.1:9";
  state->manage(account::Account::create(std::make_shared<secrets::MemorySecrets>(), signed_out).value());
  std::atomic<int> turns{0};
  state->manage(std::make_shared<commands::agent::TurnRunner>(
      commands::agent::TurnRunner{[&](const turn::TurnInputs& in, std::vector<json::Json>&, std::set<std::string>& written) {
        ++turns;
        write_file(in.project_folder / "sections/banner.liquid", "<div>Sale</div>\n");
        written.insert("sections/banner.liquid");
      }}));
  auto send = [&](const std::string& chat) {
    return call_command(*dispatcher, "agent_send",
                        {{"projectId", "shop"}, {"chatId", chat}, {"prompt", "Add a banner"}, {"onEvent", "__CHANNEL__:1"}},
                        std::make_shared<NoPage>());
  };
  auto wait_for_call = [&](const std::string& words) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (calls_of(words).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return !calls_of(words).empty();
  };

  const stdfs::path release_pull = work() / "release-pull";
  cli->answer("theme pull", {{"files", {{"config/settings_data.json", "{\"current\": {\"colors\": \"red\"}}"}}},
                             {"waitFor", release_pull.string()}});
  Answer pulled;
  std::thread pulling([&] { pulled = pull(); });
  ASSERT_TRUE(wait_for_call("theme pull"));
  const std::string head = git_line(folder, {"rev-parse", "HEAD"});
  Answer refused = send("chat-0001");
  EXPECT_EQ(refused.error, "Wait for the theme editor changes to finish coming in.");
  write_file(release_pull, "");
  pulling.join();
  ASSERT_TRUE(pulled.ok) << pulled.error;
  EXPECT_EQ(pulled.value, json::Json({"config/settings_data.json"}));
  // The refused request started nothing and wrote nothing: no chat, no turn,
  // no commit, only the pulled file changed.
  EXPECT_EQ(turns, 0);
  EXPECT_FALSE(stdfs::exists(data() / "chats/shop/chat-0001.json"));
  EXPECT_EQ(git_line(folder, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git_out(folder, {"status", "--porcelain"}), " M config/settings_data.json\n");
  EXPECT_TRUE(state->get<commands::agent::RunningTurns>().projects.with([](auto& s) { return s.empty(); }));

  // A publish writes nothing in the project: a turn runs beside it.
  const stdfs::path release_publish = work() / "release-publish";
  cli->answer("theme publish", {{"waitFor", release_publish.string()}});
  Answer published_again;
  std::thread publishing([&] { published_again = publish(5); });
  ASSERT_TRUE(wait_for_call("theme publish"));
  Answer beside = send("chat-0002");
  write_file(release_publish, "");
  publishing.join();
  EXPECT_TRUE(beside.ok) << beside.error;
  EXPECT_TRUE(published_again.ok) << published_again.error;
  EXPECT_EQ(turns, 1);
  EXPECT_EQ(git_line(folder, {"log", "-1", "--format=%s"}), "Agent: Add a banner");
}

TEST_F(EditorFiles, PullRefusals) {
  const stdfs::path folder = project();
  ASSERT_TRUE(deploy::record_deploy(data() / "deploys.json", "shop",
                                    {deploy::Destination::Share, 5, "Shared", "abcdef1", 20})
                  .ok());
  EXPECT_EQ(pull().error, "This project hasn't been published yet.");
  published("live");
  state->get<commands::agent::RunningTurns>().projects.with([](auto& s) { s.insert("live"); });
  EXPECT_EQ(pull("live").error, "Wait for the agent to finish this turn.");
  EXPECT_TRUE(calls_of("theme pull").empty());
}

// git stopped in the middle of the merchant's rebase: a pull and a push
// answer what git is doing and the way out before they write a file or send
// the theme, and the rebase stays as git left it.
TEST_F(EditorFiles, PullAndPushAreRefusedWhileGitIsInTheMiddleOfARebase) {
  const stdfs::path folder = published();
  auto merchant = [&](std::vector<std::string> args) { return git::testing::run_git_as_merchant(folder, std::move(args)); };
  git::testing::diverge(folder, "mine", "layout/theme.liquid", "<html>mine</html>\n", "<html>main</html>\n");
  ASSERT_EQ(merchant({"checkout", "-q", "mine"}).code, 0);
  ASSERT_NE(merchant({"rebase", "main"}).code, 0);
  const std::string head = git_line(folder, {"rev-parse", "HEAD"});
  const std::string conflicts = git_out(folder, {"ls-files", "-u"});
  ASSERT_NE(conflicts, "");
  const std::string settings_data = read_file(folder / "config/settings_data.json");
  const std::string sentence =
      "git is in the middle of a rebase in this project, so no change can be saved until it is finished: finish it "
      "with git (resolve the conflicts, `git add` each file and run `git rebase --continue`) or stop it with `git "
      "rebase --abort`, then try again.";

  cli->answer("theme pull", {{"files", {{"config/settings_data.json", "{\"current\": {\"colors\": \"red\"}}"}}}});
  Answer pulled = pull();
  EXPECT_EQ(pulled.error, sentence);
  EXPECT_EQ(read_file(folder / "config/settings_data.json"), settings_data);
  Answer pushed = push("unpublished");
  EXPECT_EQ(pushed.error, sentence);
  EXPECT_TRUE(calls_of("theme push").empty());
  EXPECT_EQ(git_line(folder, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git_out(folder, {"ls-files", "-u"}), conflicts);
  EXPECT_TRUE(stdfs::is_directory(folder / ".git/rebase-merge"));
  EXPECT_TRUE(temp_empty());

  // The rebase stopped with git: the pull writes the editor's file.
  ASSERT_EQ(merchant({"rebase", "--abort"}).code, 0);
  Answer again = pull();
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.value, json::Json({"config/settings_data.json"}));
}

TEST_F(EditorFiles, PullLeavesWhatItMustNotWrite) {
  const stdfs::path folder = published();
  const std::string index = read_file(folder / "templates/index.json");
  // Not UTF-8: the project's file stays as it is.
  cli->answer("theme pull", {{"filesBase64", {{"templates/index.json", "/+7/"}}}});
  Answer bytes = pull();
  ASSERT_TRUE(bytes.ok) << bytes.error;
  EXPECT_EQ(bytes.value, json::Json::array());
  EXPECT_EQ(read_file(folder / "templates/index.json"), index);

  // A templates folder linked outside the project gets nothing written there.
  const stdfs::path outside = work() / "outside";
  stdfs::create_directories(outside);
  write_file(outside / "index.json", "outside\n");
  stdfs::rename(folder / "templates", work() / "moved-templates");
  stdfs::create_directory_symlink(outside, folder / "templates");
  cli->answer("theme pull", {{"files", {{"templates/index.json", "{\"pulled\": true}"}}}});
  Answer linked = pull();
  ASSERT_TRUE(linked.ok) << linked.error;
  EXPECT_EQ(linked.value, json::Json::array());
  EXPECT_EQ(read_file(outside / "index.json"), "outside\n");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(outside), stdfs::directory_iterator()), 1);
  stdfs::remove(folder / "templates");
  stdfs::rename(work() / "moved-templates", folder / "templates");

  // A folder where the pulled file goes: the system's text, the earlier file
  // written, no temporary folder left.
  stdfs::remove(folder / "templates/product.json");
  write_file(folder / "templates/product.json/keep", "x\n");
  cli->answer("theme pull", {{"files",
                              {{"sections/header-group.json", "{\"type\": \"header\", \"new\": 1}"},
                               {"templates/product.json", "{\"sections\": {}}"}}}});
  Answer blocked = pull();
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.error, std::strerror(EISDIR));
  EXPECT_EQ(read_file(folder / "sections/header-group.json"), "{\"type\": \"header\", \"new\": 1}");
  EXPECT_TRUE(temp_empty());
}

}  // namespace
