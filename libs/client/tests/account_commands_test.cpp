/*
 * Tests the account commands against a fake platform: finding the Downloads folder from the
 * user-dirs file, exporting the account to a JSON file there, deleting the account once the
 * platform accepts the typed confirmation, and opening the portal. Each test starts from a reset
 * fake platform, a fresh temporary home directory and an account over an in-memory secret store. A
 * RecordingShell captures the events, revealed paths and opened URLs. The export and delete tests
 * sign in by code first, because both commands answer "not signed in" otherwise, and then inspect
 * the requests the fake recorded.
 */
#include "client/account_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/atomic_file.hpp"
#include "support/client_support.hpp"

namespace quillmark::account {
namespace {

using client_test::make_account;
using client_test::platform;
using client_test::RecordingShell;
using client_test::sign_in_by_code;
namespace stdfs = std::filesystem;

// Binary mode keeps the bytes as written, so the exact comparisons below see no newline
// translation.
std::string read(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class AccountCommands : public ::testing::Test {
 protected:
  // platform() is shared by every test, so it is reset to drop earlier scripts and recorded
  // requests. mkdtemp replaces the six X characters in place, which is why the template is a
  // writable array; the directory it makes becomes the fake home.
  void SetUp() override {
    platform().reset();
    char tmpl[] = "/tmp/qm-client-home-XXXXXX";
    home = ::mkdtemp(tmpl);
    account = make_account(store);
  }
  // Removes the whole temporary home, including any Downloads or .config folder a test created.
  void TearDown() override { stdfs::remove_all(home); }

  stdfs::path home;
  // The fixture keeps the store, so tests can read stored keys directly while the account uses the
  // same store.
  std::shared_ptr<secrets::MemorySecrets> store = std::make_shared<secrets::MemorySecrets>();
  std::shared_ptr<Account> account;
  RecordingShell shell;
};

// downloads_folder takes the home directory and an optional config directory; both are passed
// explicitly, so the test never reads the real environment.
TEST_F(AccountCommands, DownloadsFolderFromXdgOrHome) {
  struct Case {
    const char* what;
    const char* user_dirs;  // nullptr: no file
    std::string expected;
  };
  std::string h = home.string();
  // Each case writes home/.config/user-dirs.dirs, or leaves it out. XDG_DOWNLOAD_DIR is used with
  // $HOME replaced by home, or as it stands when absolute. home/Downloads is the answer when the
  // file is absent, the key is missing or the value is relative.
  std::vector<Case> cases = {
      {"no configuration", nullptr, h + "/Downloads"},
      {"configured under home", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n",
       h + "/Telechargements"},
      {"absolute", "XDG_DOWNLOAD_DIR=\"/srv/drop\"\n", "/srv/drop"},
      {"relative is ignored", "XDG_DOWNLOAD_DIR=\"drop\"\n", h + "/Downloads"},
      {"other keys only", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", h + "/Downloads"},
  };
  for (const auto& c : cases) {
    // Cleared every round so that a file from the previous case cannot leak into a case that
    // expects none.
    stdfs::remove_all(home / ".config");
    if (c.user_dirs) {
      stdfs::create_directories(home / ".config");
      std::ofstream(home / ".config/user-dirs.dirs") << c.user_dirs;
    }
    // With no config directory given, the file is looked for under home/.config.
    auto d = downloads_folder(h, std::nullopt);
    ASSERT_TRUE(d.ok()) << c.what;
    EXPECT_EQ(d->string(), c.expected) << c.what;
  }
  // XDG_CONFIG_HOME decides where the file is read.
  stdfs::create_directories(home / "cfg");
  std::ofstream(home / "cfg/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n";
  // Given a config directory, the file there is read instead, and $HOME still expands to the home
  // passed in.
  EXPECT_EQ(downloads_folder(h, (home / "cfg").string()).value(), home / "dl");
  // With neither directory known there is no path to build, so the result is the sentence shown to
  // the merchant.
  EXPECT_EQ(downloads_folder(std::nullopt, std::nullopt).error(), "Couldn't find your Downloads folder.");
}

// The export writes the /me/export reply, pretty-printed with two-space indents and keys in byte
// order, to quillmark-account.json in Downloads, creating the folder when needed.
TEST_F(AccountCommands, ExportWritesTheFileInByteOrder) {
  sign_in_by_code(*account, shell);
  stdfs::path downloads = home / "Downloads";
  // The folder is passed as the Result of downloads_folder, so the export can report that lookup's
  // error itself, as the failure test shows.
  auto path = account_export(*account, shell, downloads_folder(home.string(), std::nullopt));
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(path.value(), (downloads / "quillmark-account.json").string());
  std::string text = read(path.value());
  EXPECT_EQ(text,
            "{\n"
            "  \"billing\": {},\n"
            "  \"chats\": [],\n"
            "  \"createdAt\": \"2026-01-05T10:00:00Z\",\n"
            "  \"email\": \"merchant@example.com\",\n"
            "  \"usage\": {\n"
            "    \"images\": 3,\n"
            "    \"requests\": 42\n"
            "  },\n"
            "  \"userId\": \"usr_1\"\n"
            "}");
  // The written file must be readable and writable by its owner only.
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // After writing, the shell is asked exactly once to reveal the new file.
  ASSERT_EQ(shell.revealed().size(), 1u);
  EXPECT_EQ(shell.revealed()[0], stdfs::path(path.value()));
  auto sent = platform().requests("/me/export");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "GET");
  // rfind at position 0 tests only the prefix: the request must carry a bearer token, whatever its
  // value.
  EXPECT_EQ(sent[0]["headers"]["authorization"].get<std::string>().rfind("Bearer ", 0), 0u);
  EXPECT_EQ(sent[0]["body"], "");

  // A second export replaces the first; an empty reply is written as null.
  platform().configure({{"exportBody", ""}});
  auto again = account_export(*account, shell, downloads_folder(home.string(), std::nullopt));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), path.value());
  // exportBody sets the fake's reply body. An empty reply is read as JSON null, and null is what
  // gets written.
  EXPECT_EQ(read(again.value()), "null");
  // A single entry in Downloads shows that the export leaves no temporary file beside the target.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(downloads), stdfs::directory_iterator()), 1)
      << "no temporary file is left";
}

// Every failure, whether before the request, at the platform or while writing, leaves Downloads as
// it was.
TEST_F(AccountCommands, ExportFailuresWriteNothing) {
  auto folder = downloads_folder(home.string(), std::nullopt);
  // Signed out.
  EXPECT_EQ(account_export(*account, shell, folder).error(), "not signed in");
  // The sign-in check comes before the folder is made and before any request is sent.
  EXPECT_FALSE(stdfs::exists(home / "Downloads"));
  EXPECT_TRUE(platform().requests("/me/export").empty());

  sign_in_by_code(*account, shell);
  // The platform refuses.
  platform().script({{"method", "GET"}, {"path", "/me/export"}, {"status", 429},
                     {"json", {{"error", "rate_limited"}, {"message", "Try again tomorrow."}}}});
  // On the scripted 429 the platform's own message becomes the command's error.
  EXPECT_EQ(account_export(*account, shell, folder).error(), "Try again tomorrow.");
  // No Downloads folder to be found.
  EXPECT_EQ(account_export(*account, shell, downloads_folder(std::nullopt, std::nullopt)).error(),
            "Couldn't find your Downloads folder.");
  // Neither the platform's refusal nor a failed folder lookup creates the folder.
  EXPECT_FALSE(stdfs::exists(home / "Downloads"));

  // The write fails: the system's text with its number, and an earlier file intact.
  stdfs::create_directories(home / "Downloads");
  std::ofstream(home / "Downloads/quillmark-account.json") << "old";
  ::chmod((home / "Downloads").c_str(), 0500);
  // The folder was just made read-and-execute only, which blocks creating files in it. Root
  // ignores those bits, so under root the write is made to fail by a folder path that runs through
  // a regular file.
  if (::geteuid() == 0) {
    // root writes anyway; use a folder path that runs through a file instead.
    ::chmod((home / "Downloads").c_str(), 0700);
    auto blocked = account_export(*account, shell, home / "Downloads/quillmark-account.json/x");
    ASSERT_FALSE(blocked.ok());
    // This case does not pin the exact system text, only the form: the message followed by its os
    // error number.
    EXPECT_NE(blocked.error().find(" (os error "), std::string::npos) << blocked.error();
  } else {
    auto denied = account_export(*account, shell, home / "Downloads");
    ASSERT_FALSE(denied.ok());
    // A failed write reports the system's text followed by the error number in parentheses.
    EXPECT_EQ(denied.error(), "Permission denied (os error 13)");
    ::chmod((home / "Downloads").c_str(), 0700);
  }
  // The earlier file keeps its content and no other file is left in the folder.
  EXPECT_EQ(read(home / "Downloads/quillmark-account.json"), "old");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(home / "Downloads"), stdfs::directory_iterator()), 1);
}

TEST_F(AccountCommands, DeleteNeedsThePlatformsConsent) {
  EXPECT_EQ(account_delete(*account, shell, "merchant@example.com").error(), "not signed in");
  sign_in_by_code(*account, shell);
  std::size_t before = shell.events().size();

  // The platform judges the text: spaces around it and the case of its
  // letters do not count, any other difference does.
  auto refused = account_delete(*account, shell, " merchant@example.co");
  ASSERT_FALSE(refused.ok());
  // The fake refuses a confirmation that differs by one letter; the account stays signed in and no
  // event is sent.
  EXPECT_EQ(refused.error(), "Type your account's email address to confirm.");
  EXPECT_TRUE(account->status().signed_in);
  EXPECT_EQ(shell.events().size(), before) << "no event";
  auto sent = platform().requests("/me/delete");
  ASSERT_EQ(sent.size(), 1u);
  // The confirmation goes out exactly as typed, leading space included; the client does not trim
  // it.
  EXPECT_EQ(sent[0]["body"], R"({"confirm":" merchant@example.co"})") << "sent unchanged";
  EXPECT_EQ(sent[0]["headers"]["authorization"].get<std::string>().rfind("Bearer ", 0), 0u);

  // This text differs from the address only in letter case and surrounding white space, which the
  // fake accepts.
  auto deleted = account_delete(*account, shell, " Merchant@Example.com\t");
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(platform().requests("/me/delete").back()["body"], R"({"confirm":" Merchant@Example.com\t"})")
      << "sent unchanged";
  // A successful delete also signs out locally: one account:changed event, a logout request, and
  // both stored keys removed.
  EXPECT_FALSE(deleted->signed_in);
  ASSERT_EQ(shell.events().size(), before + 1) << "one event";
  EXPECT_EQ(shell.events().back().payload["signedIn"], false);
  EXPECT_EQ(platform().requests("/auth/logout").size(), 1u);
  EXPECT_FALSE(store->get("refresh_token").value());
  EXPECT_FALSE(store->get("user_id").value());
}

TEST_F(AccountCommands, PortalOpensWhileSignedOut) {
  ASSERT_TRUE(open_portal(*account, shell).ok());
  EXPECT_EQ(shell.opened(), std::vector<std::string>{platform().base_url() + "/account"});
  shell.open_error = "no opener";
  EXPECT_EQ(open_portal(*account, shell).error(), "no opener");
  // The portal URL is the platform's /account page; opening it needs no session and sends no
  // request.
  EXPECT_TRUE(platform().requests().empty()) << "no request";
}

}  // namespace
}  // namespace quillmark::account
