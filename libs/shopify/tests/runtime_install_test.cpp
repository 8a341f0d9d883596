// The runtime install end to end against the fake platform's download module,
// with a Node-shaped archive made here whose `node` is the fake node (its npm
// lays the fake CLI in place), and the unpacker's path and mode rules.
#include "shopify/runtime_install.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "../../../tests/fakes/platform_fake.hpp"
#include "../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "shopify/download.hpp"
#include "support/archive.hpp"
#include "shopify/runtime_ready.hpp"

namespace quillmark::runtime {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// One FakePlatform, built on first use, is shared by every test in this file; SetUp calls reset()
// on it, but the Download tests at the end register their own paths without resetting it.
fakes::FakePlatform& platform() {
  static fakes::FakePlatform p;
  return p;
}

// Reads the whole file as raw bytes so that archives and digests are compared exactly.
std::string read(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// lstat reports a symlink's own mode rather than its target's. The 07777 mask drops the file-type
// bits and keeps the permission, setuid, setgid and sticky bits. If lstat fails, st stays zeroed
// and 0 is returned.
unsigned mode_of(const stdfs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

using testing_support::make_archive;

// Each test gets a new temporary directory, a FakeCli rooted inside it, a reset platform and
// settings that point every download at the platform's own server and CA file.
class RuntimeInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array rather than
    // a string literal.
    char tmpl[] = "/tmp/qm-install-XXXXXX";
    dir = ::mkdtemp(tmpl);
    cli = std::make_unique<fakes::FakeCli>(dir / "fake");
    platform().reset();
    // The root sits two levels below the temporary directory, so install must create it.
    // RefusalsBeforeAnythingIsWritten relies on this when it checks that the root still doesn't
    // exist after a failure.
    settings.root = dir / "data" / "runtime";
    settings.machine = "x86_64";
    // serve() registers the archive under dist/v22.23.3/..., so install's request ends up at
    // base_url/downloads/dist/... on the platform.
    settings.node_origin = platform().base_url() + "/downloads";
    settings.ca_file = platform().ca_file();
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }

  // The Node release's shape: bin/node (the fake node), npm's scripts, npm
  // and npx as links, a folder and a file with loose modes.
  nlohmann::json node_entries() const {
    const std::string top = "node-v22.23.3-linux-x64";
    // bin/node is a shell script that hands its arguments to node.py together with the scenario
    // path. Running npm through it therefore records a call in the FakeCli instead of doing real
    // work.
    const std::string node = "#!/bin/sh\nexec /usr/bin/python3 '" + fakes::FakeCli::source("node.py") + "' '" +
                             cli->scenario_path().string() + "' \"$@\"\n";
    // The loose modes (0777, 0664, a 0777 folder) and an npm link pointing at "elsewhere" let the
    // first test check masking and relinking. There is no npx entry, yet bin/npx must exist after
    // the install.
    return nlohmann::json::array({
        {{"name", top}, {"type", "dir"}, {"mode", 0755}},
        {{"name", top + "/bin/node"}, {"data", node}, {"mode", 0777}},
        {{"name", top + "/bin/npm"}, {"type", "symlink"}, {"link", "elsewhere"}},
        {{"name", top + "/lib/node_modules/npm/bin/npm-cli.js"}, {"data", "// npm"}, {"mode", 0664}},
        {{"name", top + "/lib/node_modules/npm/bin/npx-cli.js"}, {"data", "// npx"}, {"mode", 0664}},
        {{"name", top + "/share/doc"}, {"type", "dir"}, {"mode", 0777}},
    });
  }
  // Serves `entries` as the linux-x64 archive; its digest goes into the settings.
  void serve(const nlohmann::json& entries) {
    const stdfs::path archive = dir / "node.tar.gz";
    make_archive(archive, entries);
    // The digest is taken from the bytes just written. A byte changed in the file later therefore
    // makes the served download differ from node_sha256.
    settings.node_sha256 = sha256_hex(read(archive));
    platform().call("POST", "/__fake/downloads",
                    {{"path", "dist/v22.23.3/node-v22.23.3-linux-x64.tar.gz"}, {"file", archive.string()}});
  }
  // Keeps only the "step" field of each recorded event, in arrival order; at() throws if an event
  // lacks that field.
  std::vector<std::string> steps() {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.at("step"));
    return out;
  }
  // The progress callback appends under the mutex and returns true. The rerun in the first test
  // passes a callback that returns false and still succeeds, because nothing is downloaded then.
  Status run() {
    events.clear();
    return install(settings, [&](const nlohmann::ordered_json& m) {
      std::lock_guard l(mutex);
      events.push_back(m);
      return true;
    });
  }
  // The platform keeps request records until the next reset in SetUp, so this count adds up across
  // several run() calls in one test.
  std::size_t downloads() const {
    return platform().requests("/downloads/dist/v22.23.3/node-v22.23.3-linux-x64.tar.gz").size();
  }
  // value() gives "" for a call that has no "program" field, so such calls are skipped instead of
  // throwing.
  std::vector<nlohmann::json> npm_calls() const {
    std::vector<nlohmann::json> out;
    for (const auto& c : cli->calls())
      if (c.value("program", "") == "npm") out.push_back(c);
    return out;
  }
  // rfind(".node-", 0) == 0 is a prefix test. A missing root is reported through ec, the loop sees
  // no entries, and the result is empty.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(*settings.root, ec))
      if (e.path().filename().string().rfind(".node-", 0) == 0) out.push_back(e.path().filename());
    return out;
  }

  stdfs::path dir;
  std::unique_ptr<fakes::FakeCli> cli;
  RuntimeSettings settings;
  std::mutex mutex;
  // Every message passed to the progress callback by run(), in order; steps() reads from this.
  std::vector<nlohmann::ordered_json> events;
};

TEST_F(RuntimeInstall, FreshInstallThenARerunThatTouchesNothing) {
  serve(node_entries());
  Status s = run();
  ASSERT_TRUE(s.ok()) << s.error();
  const stdfs::path root = *settings.root, node = node_folder(root), cli_dir = cli_folder(root);

  // Events: download progress up to the archive's size, install twice, done.
  auto st = steps();
  // At least one download event must come before the three closing events.
  ASSERT_GE(st.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(st.end() - 3, st.end()), (std::vector<std::string>{"install", "install", "done"}));
  for (std::size_t i = 0; i + 3 < st.size(); ++i) EXPECT_EQ(st[i], "download");
  // The last download event is fourth from the end. Its done and total must both equal the
  // archive's size on disk, so progress ends at 100%.
  const auto& last = events[st.size() - 4];
  EXPECT_EQ(last.at("done"), last.at("total"));
  EXPECT_EQ(last.at("total").get<std::uint64_t>(), stdfs::file_size(dir / "node.tar.gz"));
  EXPECT_EQ(nlohmann::ordered_json(events.back()).dump(), R"({"step":"done"})");

  // The Node folder: modes masked with 0755, npm and npx relinked, no temporary folder left.
  EXPECT_EQ(mode_of(node / "bin" / "node"), 0755u);
  EXPECT_EQ(mode_of(node / "lib/node_modules/npm/bin/npm-cli.js"), 0644u);
  // The link's target comes from the install, not from the archive, whose npm entry pointed at
  // "elsewhere".
  EXPECT_EQ(stdfs::read_symlink(node / "bin" / "npm"), "../lib/node_modules/npm/bin/npm-cli.js");
  EXPECT_EQ(stdfs::read_symlink(node / "bin" / "npx"), "../lib/node_modules/npm/bin/npx-cli.js");
  EXPECT_TRUE(leftovers().empty());

  // npm ran once, as specified, from the CLI folder with the Node folder alone on PATH.
  auto npm = npm_calls();
  ASSERT_EQ(npm.size(), 1u);
  // npm ran exactly once, with this exact argument list.
  EXPECT_EQ(npm[0]["argv"], nlohmann::json({"ci", "--ignore-scripts", "--no-audit", "--no-fund", "--loglevel=error"}));
  EXPECT_EQ(npm[0]["cwd"], cli_dir.string());
  // PATH holds only the Node bin folder, so npm and node resolve to the installed copies.
  EXPECT_EQ(npm[0]["PATH"], (node / "bin").string());
  EXPECT_EQ(npm[0]["npm_config_cache"], (root / ".npm-cache").string());
  EXPECT_EQ(npm[0]["npm_config_update_notifier"], "false");
  EXPECT_EQ(read(cli_dir / "package.json"), PACKAGE_JSON);
  EXPECT_EQ(read(cli_dir / "package-lock.json"), PACKAGE_LOCK);
  // The .ready marker holds the CLI version, and is_ready then accepts the root.
  EXPECT_EQ(read(cli_dir / ".ready"), "4.8.2");
  EXPECT_TRUE(is_ready(root));

  // The request carried the fallback user agent (the cell is unset here).
  auto requests = platform().requests("/downloads/dist/v22.23.3/node-v22.23.3-linux-x64.tar.gz");
  ASSERT_EQ(requests.size(), 1u);
  // The cell is unset here, so the fallback user agent is sent.
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "Quillmark");

  // A rerun: install, done; no request, no npm, even with a page that is gone.
  events.clear();
  // This callback returns false, yet the rerun succeeds: with node and .ready in place, no
  // download is started.
  s = install(settings, [&](const nlohmann::ordered_json& m) {
    events.push_back(m);
    return false;
  });
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(steps(), (std::vector<std::string>{"install", "done"}));
  // Still one request and one npm call, both from the first run.
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(npm_calls().size(), 1u);
}

// A Node folder without a CLI .ready skips the download but still runs npm, and the stale
// package.json is replaced.
TEST_F(RuntimeInstall, NodeWithoutReadyRunsNpmOnly) {
  const stdfs::path root = *settings.root;
  stdfs::create_directories(node_folder(root) / "bin");
  std::ofstream(node_folder(root) / "bin" / "node")
      << "#!/bin/sh\nexec /usr/bin/python3 '" << fakes::FakeCli::source("node.py") << "' '"
      << cli->scenario_path().string() << "' \"$@\"\n";
  ::chmod((node_folder(root) / "bin" / "node").c_str(), 0755);
  stdfs::create_directories(cli_folder(root));
  std::ofstream(cli_folder(root) / "package.json") << "{ stale }";
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(steps(), (std::vector<std::string>{"install", "done"}));
  EXPECT_EQ(downloads(), 0u);
  EXPECT_EQ(npm_calls().size(), 1u);
  EXPECT_EQ(read(cli_folder(root) / "package.json"), PACKAGE_JSON);
  EXPECT_TRUE(is_ready(root));
}

// The cases run one after another in the same fixture. The first run unpacks Node, and the later
// runs reuse it.
TEST_F(RuntimeInstall, NpmFailures) {
  serve(node_entries());
  struct Case {
    nlohmann::json npm;
    std::string error;
  };
  // The expected text is the second stderr line with its trailing CR LF gone. An exit without any
  // stderr gives "unknown error", and a hang gives the timeout sentence.
  const Case cases[] = {
      {{{"exit", 1}, {"stderr", "npm ERR! code E404\nnpm ERR! 404 Not Found - GET x\r\n"}},
       "Couldn't install the Shopify tools: npm ERR! 404 Not Found - GET x"},
      {{{"exit", 1}}, "Couldn't install the Shopify tools: unknown error"},
      {{{"hang", true}}, "Installing the Shopify tools took too long. Try again."},
  };
  for (const auto& c : cases) {
    cli->set("npm", c.npm);
    // Only the hanging case gets a 300 ms limit, so it fails fast while the other cases keep a 60
    // s allowance.
    settings.npm_limit = c.npm.contains("hang") ? 300ms : 60s;
    Status s = run();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
    // No failure may leave a .ready marker behind.
    EXPECT_FALSE(stdfs::exists(cli_folder(*settings.root) / ".ready"));
  }
  EXPECT_EQ(downloads(), 1u);  // Node stayed in place after the first run
}

// An npm that cannot start gives the system's text alone, as every other CLI
// start does, not the program's path.
TEST_F(RuntimeInstall, NpmThatCannotStartGivesTheSystemsText) {
  const stdfs::path root = *settings.root;
  stdfs::create_directories(node_folder(root) / "bin");
  // The next line leaves this script without any execute bit, so starting it fails with the
  // system's permission error.
  std::ofstream(node_folder(root) / "bin" / "node") << "#!/bin/sh\nexit 0\n";
  ::chmod((node_folder(root) / "bin" / "node").c_str(), 0644);  // no one may run it
  Status s = run();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Permission denied");
  EXPECT_FALSE(stdfs::exists(cli_folder(root) / ".ready"));
}

TEST_F(RuntimeInstall, RefusalsBeforeAnythingIsWritten) {
  // No data folder (runtime::ROOT is never set in this program).
  RuntimeSettings none = settings;
  none.root.reset();
  // An empty callback is accepted when install stops before reporting anything.
  EXPECT_EQ(install(none, {}).error(), "The app's data folder isn't available");

  // An unsupported processor: refused before any request.
  RuntimeSettings riscv = settings;
  riscv.machine = "riscv64";
  EXPECT_FALSE(supported(riscv));
  EXPECT_TRUE(supported(settings));
  EXPECT_EQ(install(riscv, {}).error(), std::string(kUnsupported));
  // Neither refusal above made a request.
  EXPECT_EQ(downloads(), 0u);

  // Nothing served: a 404 with its reason phrase.
  EXPECT_EQ(run().error(), "Couldn't download (404 Not Found)");

  // One changed byte: the digest differs and nothing is written.
  serve(node_entries());
  std::string bytes = read(dir / "node.tar.gz");
  // Flipping the lowest bit of the middle byte changes the file after serve() recorded its digest.
  bytes[bytes.size() / 2] ^= 0x01;
  std::ofstream(dir / "node.tar.gz", std::ios::binary) << bytes;
  EXPECT_EQ(run().error(), "The download didn't match the expected file, so it wasn't used. Try again.");
  EXPECT_FALSE(stdfs::exists(*settings.root));
  // Download progress was still reported before the digest check refused the bytes.
  EXPECT_EQ(steps().back(), "download");
}

TEST_F(RuntimeInstall, UnsafeArchivePathRemovesTheTemporaryFolder) {
  auto entries = node_entries();
  // The entry comes after the valid ones. The failure removes the temporary folder, does not keep
  // the entries already unpacked, and writes nothing outside it.
  entries.push_back({{"name", "node-v22.23.3-linux-x64/../evil"}, {"data", "x"}});
  serve(entries);
  EXPECT_EQ(run().error(), "unsafe path in archive: node-v22.23.3-linux-x64/../evil");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_FALSE(stdfs::exists(*settings.root / "evil"));
  EXPECT_FALSE(stdfs::exists(node_folder(*settings.root)));
}

TEST_F(RuntimeInstall, RootHoldingAColon) {
  settings.root = dir / "da:ta" / "runtime";
  serve(node_entries());
  // This is refused before npm is called.
  EXPECT_EQ(run().error(), "path segment contains separator `:`");
  EXPECT_TRUE(npm_calls().empty());
}

TEST_F(RuntimeInstall, TwoInstallsAtOnceLeaveOneIntactRuntime) {
  serve(node_entries());
  Status a, b;
  // Both threads use the same settings and the same root at once.
  std::thread first([&] { a = install(settings, {}); });
  std::thread second([&] { b = install(settings, {}); });
  first.join();
  second.join();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_TRUE(is_ready(*settings.root));
  // One download and one npm run happened between the two installs, and both reported success.
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(npm_calls().size(), 1u);
  EXPECT_TRUE(leftovers().empty());
}

// Three paths are served from the same 100000-byte file: an intact one, one answered with 503, and
// one whose body stops after 60000 bytes.
TEST(Download, BadStatusCutBodyAndFalseLength) {
  char tmpl[] = "/tmp/qm-download-XXXXXX";
  const stdfs::path dir = ::mkdtemp(tmpl);
  std::ofstream(dir / "file") << std::string(100000, 'q');
  auto set = [&](const std::string& path, nlohmann::json entry) {
    entry["path"] = path;
    platform().call("POST", "/__fake/downloads", entry);
  };
  set("ok", {{"file", (dir / "file").string()}});
  set("gone", {{"file", (dir / "file").string()}, {"status", 503}});
  set("cut", {{"file", (dir / "file").string()}, {"cut", 60000}});
  // With reason_phrase set, the status's phrase is added to the error: "503 Service Unavailable"
  // against the bare "404".
  auto fetch = [&](const std::string& path, bool reason = true) {
    shopify::DownloadRequest r;
    r.url = platform().base_url() + "/downloads/" + path;
    r.ca_file = platform().ca_file();
    r.reason_phrase = reason;
    return shopify::download(r);
  };
  auto ok = fetch("ok");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->size(), 100000u);
  EXPECT_EQ(fetch("gone").error(), "Couldn't download (503 Service Unavailable)");
  EXPECT_EQ(fetch("missing", false).error(), "Couldn't download (404)");
  EXPECT_EQ(fetch("cut").error().rfind("The download was interrupted: ", 0), 0u) << fetch("cut").error();
  shopify::DownloadRequest refused;
  // Port 1 refuses the connection, which gives a "Couldn't download: " error instead of a status.
  refused.url = "https://127.0.0.1:1/nothing";
  EXPECT_EQ(shopify::download(refused).error().rfind("Couldn't download: ", 0), 0u);
  stdfs::remove_all(dir);
}

// A declared 64 GiB is refused before any byte arrives, and nothing is
// reserved for it: the download runs under an address-space limit far below.
TEST(Download, HugeDeclaredLengthUnderAnAddressSpaceLimit) {
  platform().call("POST", "/__fake/downloads",
                  {{"path", "huge"}, {"status", 200}, {"length", 64ull * 1024 * 1024 * 1024}});
  // url and ca are read before EXPECT_EXIT because its block runs in a child process, where
  // setrlimit limits only that child.
  const std::string url = platform().base_url() + "/downloads/huge";
  const std::string ca = platform().ca_file();
  EXPECT_EXIT(
      {
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 4ull * 1024 * 1024 * 1024;
        ::setrlimit(RLIMIT_AS, &limit);
        shopify::DownloadRequest r;
        r.url = url;
        r.ca_file = ca;
        auto body = shopify::download(r);
        bool refused = !body.ok() && body.error().rfind("The download was interrupted: ", 0) == 0;
        std::_Exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillmark::runtime
