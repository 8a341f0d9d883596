// The update package as scripts/package.sh makes it, installed by the
// updater: an installed program folder made by the script, a newer package
// signed with a key made here and offered by the fake platform, and the
// program that runs afterwards. The program is the test host (it speaks to a
// test over a socket and points at the fake platform); the script packs it
// beside the real program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../../../tests/fakes/platform_fake.hpp"
#include "context/assets.hpp"
#include "support/harness.hpp"
#include "support/program.hpp"
#include "support/ws_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillmark;

struct Ran {
  bool ok = false;
  std::string out, err;
};

// Runs a command to its end: whether it succeeded, and what it wrote.
Ran run_status(const std::vector<std::string>& args, const fs::path& cwd = QM_SOURCE_ROOT) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  Ran ran;
  ran.ok = g_spawn_sync(cwd.c_str(), argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                        &status, &error) &&
           g_spawn_check_wait_status(status, nullptr);
  ran.out = out ? out : "";
  ran.err = std::string(err ? err : "") + (error ? error->message : "");
  g_free(out);
  g_free(err);
  g_clear_error(&error);
  return ran;
}

// Runs a command to its end; its output, or a failure.
std::string run(const std::vector<std::string>& args, const fs::path& cwd = QM_SOURCE_ROOT) {
  Ran ran = run_status(args, cwd);
  if (!ran.ok) ADD_FAILURE() << args[0] << " " << (args.size() > 1 ? args[1] : "") << " failed: " << ran.err;
  return ran.out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

std::string base64(const std::string& bytes) {
  gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = b;
  g_free(b);
  return out;
}

int port_after(qmtest::Program& host, std::size_t from) {
  const std::string said = "[testhost] listening on http://127.0.0.1:";
  if (!host.wait_for(said, from)) return 0;
  auto at = host.err().find(said, from) + said.size();
  return std::atoi(host.err().c_str() + at);
}

TEST(Package, TheUpdaterInstallsAPackageMadeByTheScriptAndRunsIt) {
  fakes::FakePlatform platform;
  auto root = qmtest::temp_dir("package");
  const std::string script = std::string(QM_SOURCE_ROOT) + "/scripts/package.sh";
  const std::string testhost = QM_TESTHOST_BIN;

  // The release key, made for this test only.
  run({"minisign", "-G", "-W", "-p", (root / "key.pub").string(), "-s", (root / "key.sec").string()});
  std::string pubkey = base64(qmtest::read_text(root / "key.pub"));

  // The installed program: the script's package of this build, unpacked.
  auto old_out = lines(run({"bash", script, "--build", QM_BUILD_ROOT, "--out", (root / "old").string(), "--version",
                            "0.1.26", "--add", testhost}));
  ASSERT_EQ(old_out.size(), 1u);
  EXPECT_EQ(fs::path(old_out[0]).filename().string().rfind("quillmark-0.1.26-linux-", 0), 0u) << old_out[0];
  fs::path folder = root / "apps" / "quillmark";
  fs::create_directories(folder);
  run({"tar", "--extract", "--gzip", "--file", old_out[0], "--directory", folder.string()});
  for (const char* name : {".quillmark-program", "quillmark", "app.quillmark.desktop.desktop", "icons/32x32.png",
                           "icons/128x128.png", "icons/128x128@2x.png", "quillmark-testhost"})
    EXPECT_TRUE(fs::exists(folder / name)) << name;

  // The update: the same build named 0.2.0, carrying one file more, signed.
  std::ofstream(root / "only-in-0.2.0.txt") << "new\n";
  auto new_out = lines(run({"bash", script, "--build", QM_BUILD_ROOT, "--out", (root / "new").string(), "--version",
                            "0.2.0", "--sign", (root / "key.sec").string(), "--add", testhost, "--add",
                            (root / "only-in-0.2.0.txt").string()}));
  ASSERT_EQ(new_out.size(), 2u);
  EXPECT_EQ(new_out[1], new_out[0] + ".minisig");
  EXPECT_NE(qmtest::read_text(new_out[1]).find("version:0.2.0"), std::string::npos);
  platform.call("POST", "/__fake/updates",
                {{"release",
                  {{"version", "0.2.0"}, {"signature", base64(qmtest::read_text(new_out[1]))}, {"file", new_out[0]}}}});

  qmtest::Program host({"--platform-base-url", platform.base_url(), "--ca-file", platform.ca_file(), "--data-dir",
                        (root / "data").string(), "--updater-pubkey", pubkey},
                       root, {}, {}, (folder / "quillmark-testhost").string());
  int port = port_after(host, 0);
  ASSERT_GT(port, 0) << host.err();
  std::size_t restarted_from = host.err().size();
  std::string origin = "http://127.0.0.1:" + std::to_string(port);
  {
    qmtest::WsClient page;
    ASSERT_TRUE(page.connect("ws://127.0.0.1:" + std::to_string(port) + "/ipc/main", origin.c_str())) << page.error;
    auto found = page.call(1, "update_check");
    ASSERT_EQ(found["value"]["version"], "0.2.0") << found.dump();
    // Never answered: the installed program takes this one's place.
    std::string install = nlohmann::json{{"id", 2}, {"page", "c"}, {"cmd", "update_install"},
                                         {"args", {{"onEvent", "__CHANNEL__:1"}}}}
                              .dump();
    soup_websocket_connection_send_text(page.ws, install.c_str());
    ASSERT_TRUE(qmtest::spin_until([&] { return soup_websocket_connection_get_state(page.ws) != SOUP_WEBSOCKET_STATE_OPEN; }))
        << host.err();
    bool installing = false;
    for (const auto& f : page.frames) installing = installing || f.find(R"("type":"installing")") != std::string::npos;
    EXPECT_TRUE(installing);
  }

  // The same process, now running the packaged program from the same folder.
  int new_port = port_after(host, restarted_from);
  ASSERT_GT(new_port, 0) << host.err();
  EXPECT_TRUE(fs::exists(folder / "only-in-0.2.0.txt"));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(host.pid()) + "/exe"), folder / "quillmark-testhost");
  for (const auto& e : fs::directory_iterator(folder.parent_path())) EXPECT_EQ(e.path(), folder);
  std::string new_origin = "http://127.0.0.1:" + std::to_string(new_port);
  qmtest::WsClient page;
  ASSERT_TRUE(page.connect("ws://127.0.0.1:" + std::to_string(new_port) + "/ipc/main", new_origin.c_str()))
      << page.error;
  // The version stays the one built in: the package's name and signature said 0.2.0.
  EXPECT_EQ(page.call(1, "app_info")["value"], (nlohmann::json{{"platform", "linux"}, {"version", "0.1.26"}}));
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait_exit(), 0) << host.err();
}

// A build of the C++ side alone (QM_PLACEHOLDER_UI) is never packed: the
// script finds the placeholder's mark in the program. A build folder that
// installs a stand-in program, with and without the mark, shows it.
TEST(Package, AProgramWithThePlaceholderPageIsRefused) {
  auto root = qmtest::temp_dir("placeholder");
  std::ofstream(root / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.25)\n"
                                            "project(quillmark VERSION 0.1.26 LANGUAGES NONE)\n"
                                            "install(PROGRAMS program DESTINATION lib/quillmark RENAME quillmark)\n"
                                            "install(FILES marker DESTINATION lib/quillmark RENAME .quillmark-program)\n";
  std::ofstream(root / "marker") << "installed\n";
  run({"cmake", "-S", root.string(), "-B", (root / "build").string()});
  const std::string script = std::string(QM_SOURCE_ROOT) + "/scripts/package.sh";
  for (bool placeholder : {true, false}) {
    SCOPED_TRACE(placeholder ? "with the mark" : "without it");
    std::ofstream(root / "program", std::ios::binary | std::ios::trunc)
        << "\x7f" "ELF program bytes " << (placeholder ? assets::kPlaceholderMark : "the interface") << " more bytes";
    const fs::path out = root / (placeholder ? "out-placeholder" : "out-interface");
    Ran ran = run_status({"bash", script, "--build", (root / "build").string(), "--out", out.string()});
    EXPECT_EQ(ran.ok, !placeholder) << ran.err;
    EXPECT_EQ(fs::exists(out) && !fs::is_empty(out), !placeholder) << ran.out;
    if (placeholder)
      EXPECT_NE(ran.err.find("shows the placeholder page instead of the interface (configured with "
                             "-DQM_PLACEHOLDER_UI=ON), so it is no update: configure the build without that option "
                             "(scripts/build.sh does) and build it again"),
                std::string::npos)
          << ran.err;
  }
}

TEST(Package, TheInstalledFolderCarriesTheMarker) {
  auto root = qmtest::temp_dir("install");
  run({"cmake", "--install", QM_BUILD_ROOT, "--prefix", (root / "prefix").string()});
  fs::path folder = root / "prefix" / "lib" / "quillmark";
  EXPECT_TRUE(fs::is_regular_file(folder / ".quillmark-program"));
  EXPECT_TRUE(fs::is_regular_file(folder / "quillmark"));
  EXPECT_EQ(fs::read_symlink(root / "prefix" / "bin" / "quillmark"), fs::path("../lib/quillmark/quillmark"));
  EXPECT_TRUE(fs::is_regular_file(root / "prefix/share/applications/app.quillmark.desktop.desktop"));
  for (const char* size : {"32x32", "128x128", "256x256"})
    EXPECT_TRUE(fs::is_regular_file(root / "prefix/share/icons/hicolor" / size / "apps/app.quillmark.desktop.png"))
        << size;
  // Nothing else would let the updater swap a folder: the build's own has no marker.
  EXPECT_FALSE(fs::exists(fs::path(QM_QUILLMARK_BIN).parent_path() / ".quillmark-program"));
}

}  // namespace
