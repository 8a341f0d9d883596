// update_check and update_install through the dispatcher, against the fake
// platform's update service, with update keys made here. The program folder
// is a dummy one in a temporary folder and the restart runs its stub program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <mutex>

#include "../../../tests/fakes/platform_fake.hpp"
#include "app/state.hpp"
#include "base/process.hpp"
#include "client/account.hpp"
#include "client/secret_store.hpp"
#include "context/context.hpp"
#include "dispatch/dispatcher.hpp"
#include "pty/pty_manager.hpp"
#include "updater/check.hpp"
#include "updater/pending_update.hpp"
#include "updater/settings.hpp"
#include "updater_keys.hpp"

using namespace quillmark;
namespace stdfs = std::filesystem;
using updater::test_keys::TestKey;

namespace {

// One fake platform serves every test in the process and is built on first use; SetUp resets it,
// so releases, scripted answers and recorded requests from one test don't reach the next.
fakes::FakePlatform& platform() {
  static fakes::FakePlatform p;
  return p;
}

// One key pair for the whole run. build puts the base64 of its public file into the context as the
// updater key, so packages it signs pass the key check, while any freshly made TestKey signs as a
// stranger.
const TestKey& trusted_key() {
  static TestKey k;
  return k;
}

// A file that can't be opened reads as an empty string, since the stream fails and the two
// iterators meet at once.
std::string read_file(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is flushed and closed at the end of its statement, before the permissions
// are set. Executable files get full owner rights plus read for group and others, which is enough
// for the restart to run the stub and for tar to keep it runnable.
void write_file(const stdfs::path& p, std::string_view text, bool executable = false) {
  std::ofstream(p, std::ios::binary) << text;
  if (executable) stdfs::permissions(p, stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::others_read);
}

// Filled by libsodium's random generator; used where the package only has to be bytes of a given
// size, not an archive.
std::string random_bytes(std::size_t n) {
  std::string s(n, '\0');
  randombytes_buf(s.data(), s.size());
  return s;
}

// post records every message, even after closed is set, and only then reports failure, so a test
// can check both what was attempted and that failed deliveries were ignored.
class RecordingChannel : public dispatch::Channel {
 public:
  bool post(const json::OrderedJson& m) override {
    std::lock_guard l(mutex);
    messages.push_back(json::compact(m));
    return !closed;
  }
  std::mutex mutex;
  std::vector<std::string> messages;
  bool closed = false;  // a page that went away: posts fail
};

// Every channel reference resolves to the one recording channel, whatever its JSON, so the onEvent
// reference that call() puts in update_install's payload lands there.
class Channels : public dispatch::ChannelResolver {
 public:
  explicit Channels(std::shared_ptr<RecordingChannel> c) : channel(std::move(c)) {}
  Result<std::shared_ptr<dispatch::Channel>> resolve(const json::Json&) override {
    return std::shared_ptr<dispatch::Channel>(channel);
  }
  std::shared_ptr<RecordingChannel> channel;
};

// Filled in by the responder that call() builds: only the success callback sets ok, only the
// failure callback sets error, and both set answered.
struct Answer {
  bool answered = false;
  bool ok = false;
  json::OrderedJson value;
  std::string error;
};

// A child standing in for a terminal session, in its own process group.
pid_t start_terminal_child() {
  // Parent and child both call setpgid, so the child leads its own group whichever of them runs
  // first, and TearDown can kill the whole group. If exec fails, the child leaves with status 127.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  return pid;
}

// The messages of a 1,000,000-byte package of known size arriving in parts
// of 100,000 bytes.
const std::vector<std::string> kKnownSizeProgress = {
    R"({"type":"started","total":1000000})",
    R"({"type":"progress","downloaded":300000,"total":1000000})",
    R"({"type":"progress","downloaded":600000,"total":1000000})",
    R"({"type":"progress","downloaded":900000,"total":1000000})",
    R"({"type":"progress","downloaded":1000000,"total":1000000})",
    R"({"type":"installing"})",
};

// With WNOHANG this returns 0 only while the child lives unreaped. A call that finds it dead reaps
// it, so a later waitpid can no longer read its exit status.
bool still_running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

// A terminal session that remembers being killed.
class Terminal : public pty::Session {
 public:
  using pty::Session::Session;
  // The flag is set before the base kill runs, so the restart hook, which reads it, sees whether
  // the session had already been ended.
  void kill() override {
    killed = true;
    pty::Session::kill();
  }
  std::atomic<bool> killed{false};
};

class UpdaterCommands : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary root holding the installed program folder, the shared
  // settings, a live terminal child and a state built over the trusted key.
  void SetUp() override {
    platform().reset();
    char tmpl[] = "/tmp/qm-updater-XXXXXX";
    root = ::mkdtemp(tmpl);
    // The installed program: a marked folder with a stub program and a file.
    stdfs::create_directories(root / "apps" / "Quillmark");
    folder = root / "apps" / "Quillmark";
    // The empty marker file is what lets the folder be replaced; without it, install answers that
    // the program can't update itself.
    write_file(folder / ".quillmark-program", "");
    write_file(folder / "quillmark", "#!/bin/sh\necho old\n", true);
    write_file(folder / "data.txt", "old build\n");

    // build manages this same settings object into every state it makes, so a test can change
    // timeout or max_package after SetUp and the next command sees the change.
    settings = std::make_shared<updater::UpdaterSettings>();
    settings->program = updater::ProgramLocation{folder, "quillmark"};
    // kKnownSizeProgress assumes parts of this size: a 1,000,000-byte package arriving as ten of
    // them.
    settings->part_size = 100'000;
    // Stands in for restarting. It records the arguments and whether the terminal session was
    // already killed, then runs the newly installed stub with argv[0] set to the program's path
    // and QM_STUB_OUT naming the file the stub writes to.
    settings->restart = [this](const stdfs::path& program, const std::vector<std::string>& argv) -> Status {
      restarted_with = argv;
      terminal_killed_at_restart = session->killed.load();
      process::Spec spec;
      spec.argv = argv;
      spec.argv[0] = program.string();
      spec.env = {{"PATH", "/usr/bin:/bin"}, {"QM_STUB_OUT", (root / "stub.out").string()}};
      spec.timeout = std::chrono::seconds(20);
      auto ran = process::run(spec);
      // A stub that can't start, or that exits with a failure, becomes an error status.
      if (!ran || !ran->success()) return err("the stub did not run");
      return {};
    };
    // The child has to exist before build runs, because build wraps its pid in the terminal
    // session.
    terminal = start_terminal_child();
    build(trusted_key().public_base64());
  }

  // In the install test the child has already been reaped, so these calls fail there and their
  // results are ignored.
  void TearDown() override {
    ::kill(-terminal, SIGKILL);
    ::waitpid(terminal, nullptr, 0);
    std::error_code ec;
    stdfs::remove_all(root, ec);
  }

  // A fresh state and dispatcher over a context carrying `pubkey`.
  void build(const std::string& pubkey) {
    // build can run again partway through a test, as in the keyless check. It replaces the
    // context, state and dispatcher but keeps the settings, the channel and the terminal child.
    auto c = context::generate_context().value();
    c.updater.pubkey = pubkey;
    context = std::make_shared<const context::Context>(std::move(c));
    state = std::make_shared<app::AppState>();
    app::register_shared_state(*state);
    account::AccountOptions o;
    o.api.base_url = platform().base_url();
    o.api.ca_file = platform().ca_file();
    state->manage(account::Account::create(std::make_shared<secrets::MemorySecrets>(), o).value());
    state->manage(settings);
    // Each build wraps the same child in a new Terminal, so session always names the one held by
    // the current state's terminal manager.
    session = std::make_shared<Terminal>(terminal);
    state->get<pty::PtyManager>().add(session);
    dispatch::Dispatcher::Options opts;
    // Tasks run inline on the calling thread, so handle returns only after the command has
    // answered. call() relies on this to check answered, and because its callbacks hold a
    // reference to a local.
    opts.spawn = [](std::function<void()> task) { task(); };
    dispatcher = std::make_unique<dispatch::Dispatcher>(state, context, opts);
    ASSERT_TRUE(dispatch::register_modules(*dispatcher).ok());
    dispatcher->seal();
  }

  Answer call(const std::string& name) {
    Answer a;
    dispatch::Call c;
    c.name = name;
    // Only update_install takes the channel reference, for its progress messages; update_check
    // gets an empty object.
    c.payload = name == "update_install" ? json::Json{{"onEvent", "__CHANNEL__:1"}} : json::Json::object();
    c.view_label = "main";
    c.origin = "app://localhost";
    c.channels = std::make_shared<Channels>(channel);
    c.responder = std::make_shared<dispatch::FunctionResponder>(
        [&](const json::OrderedJson& v) {
          a.answered = a.ok = true;
          a.value = v;
        },
        [&](std::string e) {
          a.answered = true;
          a.error = std::move(e);
        });
    dispatcher->handle(std::move(c));
    // EXPECT rather than ASSERT: a command that never answers is reported by name, and the caller
    // gets a default Answer with ok false.
    EXPECT_TRUE(a.answered) << name;
    return a;
  }

  // Sets the fake service's release (null: no update).
  void set_release(const json::Json& release) {
    http::Client client(http::Options{"test", platform().ca_file()});
    http::Request r;
    r.method = "POST";
    r.url = platform().base_url() + "/__fake/updates";
    r.body = json::compact(json::Json{{"release", release}});
    r.headers = {{"Content-Type", "application/json"}};
    auto reply = client.send(r);
    ASSERT_TRUE(reply && reply->status == 200);
  }

  // Offers `package` (written to a file) as version 0.2.0 signed as given.
  json::Json offer(const std::string& package, const std::string& signature, json::Json extra = json::Json::object()) {
    // The download asks for this file name: the fake serves it under /updates/files/, the path the
    // stall and fetch checks use.
    stdfs::path file = root / "quillmark-0.2.0-linux.tar.gz";
    write_file(file, package);
    json::Json release = {{"version", "0.2.0"},
                          {"notes", "Faster previews."},
                          {"pub_date", "2026-10-14T12:00:00Z"},
                          {"signature", signature},
                          {"file", file.string()}};
    // extra overrides the defaults or adds the fake's own switches (chunked, partSize, gzip,
    // downloadStatus); a value that isn't an object is ignored.
    if (extra.is_object()) release.update(extra);
    set_release(release);
    return release;
  }

  // A gzip-compressed tar archive of a program folder holding `files`.
  std::string make_package(const std::vector<std::pair<std::string, std::string>>& files) {
    // The source folder is rebuilt from scratch each time, so files from an earlier package can't
    // leak into the next one. Only an entry named quillmark is made executable.
    stdfs::path dir = root / "package-src";
    stdfs::remove_all(dir);
    stdfs::create_directories(dir);
    for (const auto& [name, text] : files) write_file(dir / name, text, name == "quillmark");
    process::Spec spec;
    // Archiving "." from inside the folder stores relative entries, so the archive holds the
    // folder's contents rather than a path to it.
    spec.argv = {"tar", "--create", "--gzip", "--file", (root / "package.tar.gz").string(), "--directory",
                 dir.string(), "."};
    spec.env = {{"PATH", "/usr/bin:/bin"}};
    auto ran = process::run(spec);
    EXPECT_TRUE(ran && ran->success());
    return read_file(root / "package.tar.gz");
  }

  // The new stub writes "new", then $0 and each argument after a '|', into $QM_STUB_OUT. Run as
  // /p/quillmark with a and b, it writes new|/p/quillmark|a|b.
  std::string new_build() {
    return make_package({{".quillmark-program", ""},
                         {"quillmark", "#!/bin/sh\n{ printf new; printf '|%s' \"$0\" \"$@\"; } > \"$QM_STUB_OUT\"\n"},
                         {"data.txt", "new build\n"}});
  }

  // True while a version found by update_check waits in the state's PendingUpdate for
  // update_install.
  bool pending() { return state->get<updater::PendingUpdate>().update.lock()->has_value(); }

  // Nothing was installed, no terminal ended, no working folder left behind.
  void expect_untouched() {
    EXPECT_EQ(read_file(folder / "data.txt"), "old build\n");
    EXPECT_EQ(read_file(folder / "quillmark"), "#!/bin/sh\necho old\n");
    EXPECT_FALSE(session->killed);
    EXPECT_TRUE(still_running(terminal));
    EXPECT_TRUE(restarted_with.empty());
    // The program folder's parent must hold nothing else. A working folder or a moved-aside old
    // build left by the install would show up here.
    for (const auto& e : stdfs::directory_iterator(folder.parent_path())) {
      EXPECT_EQ(e.path(), folder) << "left behind: " << e.path();
    }
    // A refused install also drops what was pending, so the next install answers that there is
    // nothing to install.
    EXPECT_FALSE(pending());
  }

  // The path the check asks the fake for: the target, this host's architecture, and the running
  // version 0.1.26, which answers report as currentVersion.
  std::string check_path() const { return "/updates/check/linux/" + std::string(updater::host_arch()) + "/0.1.26"; }

  stdfs::path root, folder;
  pid_t terminal = -1;
  std::shared_ptr<updater::UpdaterSettings> settings;
  std::shared_ptr<const context::Context> context;
  std::shared_ptr<app::AppState> state;
  std::unique_ptr<dispatch::Dispatcher> dispatcher;
  // Made once per fixture and shared by every call through Channels, so messages build up across
  // calls until a test clears them.
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  std::vector<std::string> restarted_with;
  std::shared_ptr<Terminal> session;
  bool terminal_killed_at_restart = false;
};

TEST_F(UpdaterCommands, CheckFindsOnlyANewerVersion) {
  // With no release set the fake offers nothing, and the command answers null rather than an
  // error.
  Answer none = call("update_check");
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_TRUE(none.value.is_null());
  auto asked = platform().requests(check_path());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["method"], "GET");
  EXPECT_EQ(asked[0]["headers"]["accept"], "application/json");

  // Notes of only whitespace come back as null, and the date comes back in the form the interface
  // shows. The check doesn't verify the signature, so any text serves here.
  offer("x", "c2ln", {{"notes", " \n "}});
  Answer found = call("update_check");
  ASSERT_TRUE(found.ok) << found.error;
  EXPECT_EQ(json::compact(found.value),
            R"({"version":"0.2.0","currentVersion":"0.1.26","notes":null,"date":"2026-10-14 12:00:00.0 +00:00:00"})");
  EXPECT_TRUE(pending());

  // Not newer: the running version, a lower one (numerically, not as text),
  // the running version with build metadata. Each leaves nothing pending.
  for (const char* version : {"0.1.26", "0.1.9", "0.0.99", "0.1.26+nightly.3"}) {
    // Given by URL rather than by a local file; it is never downloaded.
    set_release({{"version", version}, {"url", "https://127.0.0.1/x"}, {"signature", "c2ln"}});
    ASSERT_TRUE(call("update_check").ok);
    Answer a = call("update_check");
    EXPECT_TRUE(a.ok && a.value.is_null()) << version;
    EXPECT_FALSE(pending()) << version;
    // Offering the newer version again leaves something pending for the next round, so each round
    // proves that the not-newer answer clears it.
    offer("x", "c2ln");
    ASSERT_FALSE(call("update_check").value.is_null());
  }
  // A prerelease of a higher patch still ranks above 0.1.26, so it is offered.
  set_release({{"version", "0.1.27-beta.1"}, {"url", "https://127.0.0.1/x"}, {"signature", "c2ln"}});
  EXPECT_EQ(call("update_check").value["version"], "0.1.27-beta.1");
  set_release(nullptr);
  EXPECT_TRUE(call("update_check").value.is_null());
  EXPECT_FALSE(pending());
}

TEST_F(UpdaterCommands, AFailedCheckKeepsWhatWasFound) {
  offer("x", "c2ln");
  ASSERT_TRUE(call("update_check").ok);
  ASSERT_TRUE(pending());

  // Several times: a client tries again when a connection it reused closes
  // without an answer; the reset below forgets what is left.
  platform().script({{"method", "GET"}, {"path", check_path()}, {"drop", true}, {"times", 10}});
  Answer dropped = call("update_check");
  EXPECT_FALSE(dropped.ok);
  // A dropped connection is reported with this prefix, and what the earlier check found stays
  // pending.
  EXPECT_EQ(dropped.error.rfind("couldn't reach the update service: ", 0), 0u) << dropped.error;
  EXPECT_TRUE(pending());
  platform().reset();

  // A 200 answer that isn't JSON and a non-200 status each fail with their own message and keep
  // the pending update.
  platform().script({{"method", "GET"}, {"path", check_path()}, {"status", 200}, {"body", "<html>"}});
  EXPECT_EQ(call("update_check").error.rfind("the update service's answer can't be read: ", 0), 0u);
  platform().script({{"method", "GET"}, {"path", check_path()}, {"status", 503}, {"body", "busy"}});
  EXPECT_EQ(call("update_check").error, "the update service answered with status 503");
  EXPECT_TRUE(pending());
}

TEST_F(UpdaterCommands, TimeLimitsOfTheCheckAndTheDownload) {
  // This one limit applies to both the check and the download.
  settings->timeout = std::chrono::milliseconds(300);
  const std::string package = new_build();
  // A real, correctly signed build, so the first check succeeds and leaves something to install.
  offer(package, trusted_key().sign(package, "version:0.2.0"));
  ASSERT_TRUE(call("update_check").ok);

  // The fake holds back its answer, so the check runs into the limit.
  platform().script({{"method", "GET"}, {"path", check_path()}, {"stall", true}});
  Answer late = call("update_check");
  EXPECT_EQ(late.error.rfind("the update check timed out: ", 0), 0u) << late.error;
  EXPECT_TRUE(pending());
  // Lets the held request go before the next one is scripted.
  platform().release();

  platform().script({{"method", "GET"}, {"path", "/updates/files/quillmark-0.2.0-linux.tar.gz"}, {"stall", true}});
  Answer stalled = call("update_install");
  EXPECT_EQ(stalled.error.rfind("the update download timed out: ", 0), 0u) << stalled.error;
  platform().release();
  // A timed-out download leaves no working folder and no pending update.
  expect_untouched();
}

TEST_F(UpdaterCommands, WithoutAKeyNothingIsAsked) {
  offer("x", "c2ln");
  ASSERT_TRUE(call("update_check").ok);
  // A key of only whitespace counts as no key.
  build("  \n");
  // An empty entry put straight into the new state, so the test can see that a keyless check
  // clears it.
  state->get<updater::PendingUpdate>().update.lock()->emplace();
  std::size_t before = platform().requests(check_path()).size();
  Answer a = call("update_check");
  EXPECT_TRUE(a.ok && a.value.is_null());
  EXPECT_FALSE(pending());
  EXPECT_EQ(platform().requests(check_path()).size(), before);
}

TEST_F(UpdaterCommands, NothingPendingAnswersCheckAgain) {
  Answer a = call("update_install");
  EXPECT_EQ(a.error, "No update to install — check again.");
  EXPECT_TRUE(channel->messages.empty());
  expect_untouched();
}

TEST_F(UpdaterCommands, ProgressOfAKnownSizeThenAnotherKeyIsRefused) {
  std::string package = random_bytes(1'000'000);
  TestKey stranger;
  // Signed by a key other than the configured one.
  offer(package, stranger.sign(package, "timestamp:1760443200\tversion:0.2.0"));
  ASSERT_TRUE(call("update_check").ok);
  channel->closed = true;  // undeliverable messages do not stop the install
  Answer a = call("update_install");
  // The whole download is reported, "installing" included, before the signature is refused.
  EXPECT_EQ(channel->messages, kKnownSizeProgress);
  EXPECT_NE(a.error.find("not with Quillmark's update key"), std::string::npos) << a.error;
  auto fetched = platform().requests("/updates/files/quillmark-0.2.0-linux.tar.gz");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0]["headers"]["accept"], "application/octet-stream");
  expect_untouched();
  // The refusal dropped the pending update.
  EXPECT_EQ(call("update_install").error, "No update to install — check again.");
}

TEST_F(UpdaterCommands, ProgressOfAnUnknownSizeThenAnUnsignedVersionIsRefused) {
  std::string package = random_bytes(500'000);
  // Sent chunked with no Content-Length, so the total is unknown and null in every message.
  offer(package, trusted_key().sign(package, "timestamp:1760443200\tfile:quillmark-0.2.0-linux.tar.gz"),
        {{"chunked", true}, {"partSize", 100'000}});
  ASSERT_TRUE(call("update_check").ok);
  Answer a = call("update_install");
  // Without a total the last part isn't reported: only 300,000 of the 500,000 bytes appear before
  // installing.
  EXPECT_EQ(channel->messages, (std::vector<std::string>{
                                   R"({"type":"started","total":null})",
                                   R"({"type":"progress","downloaded":300000,"total":null})",
                                   R"({"type":"installing"})",
                               }));
  // Signed with the trusted key, but its trusted comment has no version field.
  EXPECT_EQ(a.error, "the update's signature doesn't state the version it was signed for");
  expect_untouched();
}

// A file server may compress the package in transit; the progress still
// counts the package's own bytes, and its signature covers them.
TEST_F(UpdaterCommands, ProgressCountsThePackageBytesWhenTheTransferIsCompressed) {
  // A run of a single byte compresses well, so a compressed transfer is far smaller than the
  // package.
  const std::string package(1'000'000, 'q');
  const std::string signature = trusted_key().sign(package, "version:0.2.0");
  const std::vector<std::string> unknown = {
      R"({"type":"started","total":null})",
      R"({"type":"progress","downloaded":300000,"total":null})",
      R"({"type":"progress","downloaded":600000,"total":null})",
      R"({"type":"progress","downloaded":900000,"total":null})",
      R"({"type":"installing"})",
  };
  // "accepted": the server compresses only when asked to, and is not asked.
  // "always": it compresses anyway, so its Content-Length is not the size.
  for (auto [mode, expected] : {std::pair{"accepted", kKnownSizeProgress}, std::pair{"always", unknown}}) {
    SCOPED_TRACE(mode);
    channel->messages.clear();
    offer(package, signature, {{"gzip", mode}});
    ASSERT_TRUE(call("update_check").ok);
    Answer a = call("update_install");
    // When the server compresses anyway, the messages are those of an unknown size: they end at
    // 900,000 with no final count.
    EXPECT_EQ(channel->messages, expected);
    // Past the signature check: the package is no archive.
    EXPECT_EQ(a.error.rfind("couldn't unpack the update", 0), 0u) << a.error;
    expect_untouched();
  }
  auto fetched = platform().requests("/updates/files/quillmark-0.2.0-linux.tar.gz");
  ASSERT_FALSE(fetched.empty());
  // The download asks for no transfer encoding.
  EXPECT_EQ(fetched.back()["headers"]["accept-encoding"], "identity");
}

TEST_F(UpdaterCommands, RefusedUpdatesInstallNothing) {
  const std::string good = new_build();
  const std::string comment = "timestamp:1760443200\tversion:0.2.0";
  std::string tampered = good;
  // One byte in the middle is flipped, while the signature is still made over the good package.
  tampered[tampered.size() / 2] ^= 0x5a;
  // A valid archive that holds neither the marker file nor a program.
  const std::string no_program = make_package({{"readme.txt", "hello"}});
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    json::Json extra;
    std::uint64_t max_package;
    std::string error;  // the answer starts with this
  };
  // All cases except the two cap cases allow far more than the package size. The undeclared cap
  // case sends 60-byte parts with no length, so the cap has to hold while the bytes are being
  // counted.
  const Case cases[] = {
      {"bad signature", tampered, trusted_key().sign(good, comment), {}, 1 << 30,
       "the update's signature doesn't match the downloaded package"},
      {"signed for another version", good, trusted_key().sign(good, "version:0.1.9"), {}, 1 << 30,
       "the update's signature is for version 0.1.9, not 0.2.0"},
      {"legacy signature", good, trusted_key().sign(good, comment, true), {}, 1 << 30,
       "the update's signature uses the legacy minisign form"},
      {"not a signature", good, "bm90IGEgc2lnbmF0dXJl", {}, 1 << 30,
       "the update's signature is not a minisign signature"},
      {"signed package without a program", no_program, trusted_key().sign(no_program, comment), {}, 1 << 30,
       "the update package doesn't hold a Quillmark program folder"},
      {"download refused", good, trusted_key().sign(good, comment), {{"downloadStatus", 404}}, 1 << 30,
       "Download request failed with status: 404"},
      {"declared size above the cap", good, trusted_key().sign(good, comment), {}, 100,
       "the update package is larger than 100 bytes"},
      {"undeclared size above the cap", good, trusted_key().sign(good, comment), {{"chunked", true}, {"partSize", 60}},
       100, "the update package is larger than 100 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings are shared with the state, so each case's cap applies to its own install.
    settings->max_package = c.max_package;
    offer(c.package, c.signature, c.extra);
    ASSERT_TRUE(call("update_check").ok);
    Answer a = call("update_install");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error.rfind(c.error, 0), 0u) << a.error;
    expect_untouched();
    // Each refusal clears the pending update.
    EXPECT_EQ(call("update_install").error, "No update to install — check again.");
  }
}

TEST_F(UpdaterCommands, AnInstallFirstRemovesWhatACrashedOneLeftBehind) {
  // A working folder as an install that died mid-way leaves it, with a link
  // out of it to a folder that must outlive it.
  const stdfs::path kept = root / "kept";
  stdfs::create_directories(kept);
  write_file(kept / "file.txt", "kept\n");
  // Named like the working folders that an install makes beside the program folder.
  const stdfs::path leftover = folder.parent_path() / ".quillmark-update-x7Qz0P";
  stdfs::create_directories(leftover / "program");
  write_file(leftover / "package.tar.gz", "half a package");
  write_file(leftover / "program" / "data.txt", "an older build\n");
  stdfs::create_directory_symlink(kept, leftover / "program" / "link");

  std::string package = random_bytes(1000);
  // A fresh key, so the install stops at the signature; by then the leftover has already been
  // cleared.
  offer(package, TestKey().sign(package, "version:0.2.0"));
  ASSERT_TRUE(call("update_check").ok);
  Answer a = call("update_install");
  EXPECT_NE(a.error.find("not with Quillmark's update key"), std::string::npos) << a.error;
  expect_untouched();  // the leftover is gone too
  // The link inside the leftover was removed, not followed.
  EXPECT_EQ(read_file(kept / "file.txt"), "kept\n");
}

TEST_F(UpdaterCommands, AFolderThatIsNoInstalledProgramIsNeverReplaced) {
  // Without the marker, the folder doesn't count as an installed program.
  stdfs::remove(folder / ".quillmark-program");
  const std::string good = new_build();
  offer(good, trusted_key().sign(good, "version:0.2.0"));
  ASSERT_TRUE(call("update_check").ok);
  Answer a = call("update_install");
  EXPECT_NE(a.error.find("can't update itself"), std::string::npos) << a.error;
  EXPECT_EQ(read_file(folder / "data.txt"), "old build\n");
  EXPECT_TRUE(still_running(terminal));
}

TEST_F(UpdaterCommands, InstallSwapsTheFolderEndsTerminalsAndRestarts) {
  const std::string package = new_build();
  // A trusted comment with timestamp, file and version, all accepted.
  offer(package, trusted_key().sign(package, "timestamp:1760443200\tfile:quillmark-0.2.0-linux.tar.gz\tversion:0.2.0"));
  ASSERT_TRUE(call("update_check").ok);
  Answer a = call("update_install");
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_FALSE(channel->messages.empty());
  EXPECT_EQ(channel->messages.back(), R"({"type":"installing"})");

  EXPECT_EQ(read_file(folder / "data.txt"), "new build\n");
  EXPECT_TRUE(stdfs::exists(folder / ".quillmark-program"));
  // Only the program folder remains: the old build and the working folder are gone.
  for (const auto& e : stdfs::directory_iterator(folder.parent_path())) EXPECT_EQ(e.path(), folder);

  // Every terminal ended before the restart.
  EXPECT_TRUE(terminal_killed_at_restart);
  int status = 0;
  // The child wasn't checked through still_running in this test, so its exit status is still there
  // to read.
  ASSERT_EQ(::waitpid(terminal, &status, 0), terminal);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // The new program ran with this process's arguments.
  std::vector<std::string> own = updater::own_argv();
  ASSERT_EQ(restarted_with.size(), own.size());
  EXPECT_EQ(restarted_with[0], (folder / "quillmark").string());
  // What the new stub writes: "new", its $0, then the rest of this process's arguments, each after
  // a '|'.
  std::string expected = "new|" + (folder / "quillmark").string();
  for (std::size_t i = 1; i < own.size(); ++i) expected += "|" + own[i];
  EXPECT_EQ(read_file(root / "stub.out"), expected);
  EXPECT_FALSE(pending());
}

}  // namespace
