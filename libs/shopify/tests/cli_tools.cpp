// Against the real store-platform CLI and Node.js of the tools cache
// (scripts/install-shopify-cli.sh fills it; QM_TOOLS_CACHE, else build/.tools):
// every argument list the application passes is one the CLI accepts, the tool
// check reads the real versions, the compiled-in lock installs with real npm
// through the runtime install, and the installed CLI runs.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "../../../tests/fakes/platform_fake.hpp"
#include "base/env.hpp"
#include "base/text.hpp"
#include "shopify/cli.hpp"
#include "shopify/runtime_install.hpp"
#include "shopify/runtime_ready.hpp"
#include "shopify/toolchain.hpp"

namespace quillmark {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Resolves the tools cache: a set and non-empty QM_TOOLS_CACHE wins, and an unset or empty one
// falls back to build/.tools under the source root compiled in as QM_SOURCE_ROOT.
stdfs::path tools() {
  if (auto v = env::get("QM_TOOLS_CACHE"); v && !v->empty()) return *v;
  return stdfs::path(QM_SOURCE_ROOT) / "build" / ".tools";
}

// True only when the cache holds all three of Node's binary, the CLI launcher in bin and npm's
// entry script; if any one is missing, every test using REQUIRE_TOOLS skips instead of failing.
bool have_tools() {
  return stdfs::exists(tools() / "node" / "bin" / "node") && stdfs::exists(tools() / "bin" / "shopify") &&
         stdfs::exists(tools() / "npm" / "bin" / "npm-cli.js");
}

// Skips the current test, and does not fail it, when the cache is incomplete, naming the resolved
// cache folder and the script that fills it. It expands to a bare if-statement, so it has to stand
// as a whole statement at the top of a test body.
#define REQUIRE_TOOLS() \
  if (!have_tools()) GTEST_SKIP() << "no tools cache at " << tools() << " (bash scripts/install-shopify-cli.sh)"

using testing_support::TempDir;

// Reads the whole file in binary mode, so comparisons against compiled-in text are byte for byte
// with no newline translation; a file that cannot be opened reads as an empty string.
std::string read(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The cache's node/bin comes first so the CLI launcher runs on this Node rather than a system one,
// then the cache's bin with the shopify launcher, then the system folders.
std::string tools_search() { return (tools() / "node" / "bin").string() + ":" + (tools() / "bin").string() + ":/usr/bin:/bin"; }

TEST(RealCli, AcceptsEveryArgumentListOfTheApplication) {
  REQUIRE_TOOLS();
  TempDir t;
  const std::string s = "quillmark-tools-test.myshopify.com";
  const std::string dir = (t.path() / "theme").string();
  stdfs::create_directories(dir);
  const std::vector<std::vector<std::string>> lists = {
      {"theme", "list", "--json", "--no-color", "--store", s},
      {"theme", "pull", "--no-color", "--theme", "1", "--store", s, "--path", dir},
      {"theme", "pull", "--no-color", "--nodelete", "--theme", "1", "--store", s, "--path", dir, "--only",
       "templates/*.json", "--only", "sections/*.json", "--only", "config/settings_data.json"},
      {"theme", "push", "--unpublished", "--strict", "--json", "--no-color", "--path", dir, "--theme=-Summer",
       "--store", s},
      {"theme", "push", "--strict", "--json", "--no-color", "--path", dir, "--theme", "1", "--store", s},
      {"theme", "publish", "--force", "--no-color", "--theme", "1", "--store", s},
      {"theme", "check", "-o", "json", "--path", dir},
      {"store", "auth", "--store", s, "--scopes",
       "read_products,read_content,read_online_store_navigation,read_metaobjects,read_files,read_orders", "--json"},
      {"store", "auth", "list", "--json"},
      // CLI 4.8.2's store execute has no --no-input (the children run with CI=1,
      // which keeps it from prompting); its caller leaves the flag out.
      {"store", "execute", "--store", s, "--json", "--query", "{ shop { name } }", "--variables", "{}"},
      {"version"},
      {"theme", "dev", "--path", dir, "--port", "9292", "--theme-editor-sync", "--reconciliation-strategy",
       "keep-local", "--store", s},
      {"theme", "list", "--store", s},
  };
  // All at once: the CLI reads its flags first; whatever it does after that
  // (reaching a store that is not there) is cut off at the limit.
  std::vector<std::future<Result<process::Outcome>>> runs;
  // Each spec starts from what cli_command builds (the program path, PATH, CI=1, NO_COLOR=1), and
  // the list's arguments are appended after the program path.
  for (const auto& args : lists) {
    process::Spec spec = runtime::cli_command("shopify", tools_search());
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = t.path().string();
    // A home of its own: no sign-in of this machine is used or changed.
    std::erase_if(spec.env, [](const auto& kv) {
      return kv.first == "HOME" || kv.first == "XDG_CONFIG_HOME" || kv.first == "XDG_DATA_HOME" ||
             kv.first == "XDG_CACHE_HOME";
    });
    spec.env.emplace_back("HOME", (t.path() / "home").string());
    spec.env.emplace_back("XDG_CONFIG_HOME", (t.path() / "home" / ".config").string());
    spec.env.emplace_back("XDG_DATA_HOME", (t.path() / "home" / ".local" / "share").string());
    spec.env.emplace_back("XDG_CACHE_HOME", (t.path() / "home" / ".cache").string());
    // The limit cuts off each run once its flags are read and it waits on a store that does not
    // exist; because all runs overlap, the test takes about one limit rather than one per list.
    spec.timeout = 30s;
    spec.kill_grace = 1s;
    // The lambda captures spec by value, so each thread owns its copy while the loop builds the
    // next; launch::async forces a real thread, so the runs truly overlap.
    runs.push_back(std::async(std::launch::async, [spec] { return process::run(spec); }));
  }
  // Futures are read in list order, so index i pairs each result with its argument list for the
  // failure message.
  for (std::size_t i = 0; i < lists.size(); ++i) {
    auto out = runs[i].get();
    // A failed Result means the process could not be run at all; a nonzero exit is expected with
    // no reachable store, so only the output text is checked.
    ASSERT_TRUE(out.ok()) << out.error();
    // A parse error may go to either stream, so stdout and stderr are searched together for the
    // CLI's messages about unknown flags, stray arguments or missing flag values.
    const std::string text = out->out + out->err;
    std::string shown;
    for (const auto& a : lists[i]) shown += a + " ";
    EXPECT_EQ(text.find("Nonexistent flag"), std::string::npos) << shown << "\n" << text;
    EXPECT_EQ(text.find("Unexpected argument"), std::string::npos) << shown << "\n" << text;
    EXPECT_EQ(text.find("Expected --"), std::string::npos) << shown << "\n" << text;
  }
}

// Every row of the tool table is checked against the cache's PATH and must report ready; the node
// row expects the Node version and every other row expects the CLI version.
TEST(RealCli, ToolCheckReadsTheRealVersions) {
  REQUIRE_TOOLS();
  for (const auto& row : toolchain::tool_table()) {
    toolchain::ToolStatus s = toolchain::check_toolchain(row, tools_search(), 60s);
    EXPECT_EQ(s.state, "ready") << row.id;
    EXPECT_EQ(s.version, row.id == "node" ? "22.23.3" : "4.8.2");
  }
}

// Checks a package lock: lockfile format 3, the fixed project name, and @shopify/cli pinned to
// CLI_VERSION both as the root dependency and as the installed package.
void expect_lock(const std::string& text) {
  auto lock = nlohmann::json::parse(text);
  EXPECT_EQ(lock["lockfileVersion"], 3);
  EXPECT_EQ(lock["name"], "quillmark-shopify-cli");
  EXPECT_EQ(lock["packages"][""]["dependencies"]["@shopify/cli"], std::string(runtime::CLI_VERSION));
  EXPECT_EQ(lock["packages"]["node_modules/@shopify/cli"]["version"], std::string(runtime::CLI_VERSION));
  int packages = 0;
  // The "" key is the root project itself and has no download. Every other package must carry an
  // https resolved URL and an integrity hash, so an install can fetch and verify each one without
  // resolving versions again.
  for (const auto& [key, entry] : lock["packages"].items()) {
    if (key.empty()) continue;
    ++packages;
    EXPECT_TRUE(entry.contains("resolved") && entry["resolved"].get<std::string>().rfind("https://", 0) == 0) << key;
    EXPECT_TRUE(entry.contains("integrity")) << key;
  }
  // More than one package shows that the lock lists the CLI's dependencies and not the CLI alone.
  EXPECT_GT(packages, 1);
}

TEST(CliLock, CommittedAndFreshLocksResolveEveryPackage) {
  REQUIRE_TOOLS();
  // The compiled-in lock and package.json must equal the committed files byte for byte, so
  // changing one without the other fails here.
  expect_lock(std::string(runtime::PACKAGE_LOCK));
  EXPECT_EQ(std::string(runtime::PACKAGE_LOCK),
            read(stdfs::path(QM_SOURCE_ROOT) / "libs" / "shopify" / "cli-lock" / "package-lock.json"));
  EXPECT_EQ(std::string(runtime::PACKAGE_JSON),
            read(stdfs::path(QM_SOURCE_ROOT) / "libs" / "shopify" / "cli-lock" / "package.json"));
  // Pins the exact length of the embedded package.json, so any change that alters its length fails
  // this check.
  EXPECT_EQ(runtime::PACKAGE_JSON.size(), 227u);

  TempDir t;
  process::Spec spec;
  // The repository's script regenerates the lock in a fresh folder from the CLI version and that
  // folder; the tools cache reaches it through QM_TOOLS_CACHE, and the run may take up to 600 s.
  spec.argv = {"/bin/bash", (stdfs::path(QM_SOURCE_ROOT) / "scripts" / "make-cli-lock.sh").string(),
               std::string(runtime::CLI_VERSION), t.path().string()};
  spec.env = process::current_env();
  spec.env.emplace_back("QM_TOOLS_CACHE", tools().string());
  spec.timeout = 600s;
  auto r = process::run(spec);
  // r holds either an outcome or an error when the process could not start, and the message shows
  // whichever text explains the failure.
  ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
  expect_lock(read(t.path() / "package-lock.json"));
  // The fresh package.json must equal the embedded one, which keeps the script and the compiled-in
  // text in step.
  EXPECT_EQ(read(t.path() / "package.json"), runtime::PACKAGE_JSON);
}

TEST(RuntimeInstall, RealNpmInstallsTheLockedCli) {
  REQUIRE_TOOLS();
  TempDir t;
  // An archive shaped like the Node release, from the cache's Node and npm.
  const std::string platform = runtime::node_platform(runtime::this_machine()).value_or("linux-x64");
  const std::string top = "node-v22.23.3-" + platform;
  const stdfs::path stage = t.path() / "stage" / top;
  stdfs::create_directories(stage / "bin");
  stdfs::create_directories(stage / "lib" / "node_modules");
  stdfs::copy_file(tools() / "node" / "bin" / "node", stage / "bin" / "node");
  stdfs::copy(tools() / "npm", stage / "lib" / "node_modules" / "npm", stdfs::copy_options::recursive);
  // The links are relative, as in a release, so they still resolve once the archive is unpacked
  // somewhere else.
  stdfs::create_symlink("../lib/node_modules/npm/bin/npm-cli.js", stage / "bin" / "npm");
  stdfs::create_symlink("../lib/node_modules/npm/bin/npx-cli.js", stage / "bin" / "npx");
  const stdfs::path archive = t.path() / (top + ".tar.gz");
  process::Spec tar;
  // tar -I "gzip -1" compresses fast; the archive holds the single top folder named like the
  // release, which keeps the release's shape.
  tar.argv = {"/bin/tar", "-I", "gzip -1", "-cf", archive.string(), "-C", (t.path() / "stage").string(), top};
  tar.env = process::current_env();
  tar.timeout = 300s;
  auto packed = process::run(tar);
  ASSERT_TRUE(packed && packed->exit_code == 0) << (packed ? packed->err : packed.error());

  fakes::FakePlatform server;
  // The fake server serves the archive at the release's download path; the settings point the
  // install at that origin with the server's CA file, and the expected sha256 is the archive's
  // own, so its check passes.
  server.call("POST", "/__fake/downloads",
              {{"path", "dist/v22.23.3/" + top + ".tar.gz"}, {"file", archive.string()}});
  runtime::RuntimeSettings settings;
  settings.root = t.path() / "data" / "runtime";
  settings.node_origin = server.base_url() + "/downloads";
  settings.ca_file = server.ca_file();
  settings.node_sha256 = runtime::sha256_hex(read(archive));
  // npm's cache lives in the tools cache, so reruns fetch nothing twice.
  stdfs::create_directories(*settings.root);
  stdfs::create_directories(tools() / "npm-cache");
  // The link must exist before install runs so npm's cache inside the runtime root is the shared
  // folder in the tools cache.
  stdfs::create_directory_symlink(tools() / "npm-cache", *settings.root / ".npm-cache");

  std::vector<std::string> steps;
  // Records each step as it arrives, folding consecutive download messages into one entry while
  // other steps are always kept; returning true lets the install go on.
  Status s = runtime::install(settings, [&](const nlohmann::ordered_json& m) {
    if (steps.empty() || m.at("step") != "download" || steps.back() != "download") steps.push_back(m.at("step"));
    return true;
  });
  ASSERT_TRUE(s.ok()) << s.error();
  // Download appears once after folding, install appears twice (two separate install messages),
  // then done.
  EXPECT_EQ(steps, (std::vector<std::string>{"download", "install", "install", "done"}));
  EXPECT_TRUE(runtime::is_ready(*settings.root));

  // With the runtime ready, cli_search_path puts its node and CLI bin folders ahead of
  // /usr/bin:/bin, so the installed CLI is the one started; its trimmed version output must equal
  // CLI_VERSION.
  auto out = deploy::run_cli({}, {"version"}, t.path(), 120s, nullptr,
                             runtime::cli_search_path("/usr/bin:/bin", &*settings.root));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out->success) << out->stderr_text;
  EXPECT_EQ(text::trim(out->stdout_text), std::string(runtime::CLI_VERSION));
}

}  // namespace
}  // namespace quillmark
