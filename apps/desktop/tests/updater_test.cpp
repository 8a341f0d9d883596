// The updater's parts on their own: version order, the date shown to the
// interface, the service's answer, minisign checks, progress messages, and
// restarting by replacing the process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/process.hpp"
#include "updater/check.hpp"
#include "updater/download.hpp"
#include "updater/install.hpp"
#include "updater/minisign.hpp"
#include "updater/version.hpp"
#include "updater_keys.hpp"

using namespace quillmark;
using namespace quillmark::updater;
namespace stdfs = std::filesystem;

namespace {

// Both texts must parse; the result is the comparison of the parsed versions.
std::strong_ordering order(const char* a, const char* b) {
  auto x = parse_version(a), y = parse_version(b);
  EXPECT_TRUE(x && y) << a << " " << b;
  return compare(*x, *y);
}

// The bytes go in as two halves, so incremental hashing has to give the same hash that the test
// keys sign over in one pass.
minisign::Hash hash_of(std::string_view bytes) {
  minisign::Hasher h;
  h.update(bytes.substr(0, bytes.size() / 2));
  h.update(bytes.substr(bytes.size() / 2));
  return h.finish();
}

std::string read_text(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// Each pair is checked both ways. The pairs cover numeric order of parts (9 before 26), a
// prerelease below its release, a shorter prerelease below a longer one with the same start,
// numeric identifiers below alphanumeric ones, and identifiers compared as numbers (beta.2 before
// beta.11).
TEST(UpdaterVersion, PrecedenceAndForms) {
  const std::pair<const char*, const char*> ascending[] = {
      {"0.1.9", "0.1.26"},          {"0.1.26", "0.2.0"},          {"0.9.99", "1.0.0"},
      {"1.0.0-alpha", "1.0.0"},     {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"}, {"1.0.0-rc.1", "1.0.0"}, {"0.1.26", "0.1.27-beta.1"},
  };
  for (auto [lo, hi] : ascending) {
    EXPECT_EQ(order(lo, hi), std::strong_ordering::less) << lo << " < " << hi;
    EXPECT_EQ(order(hi, lo), std::strong_ordering::greater) << hi << " > " << lo;
  }
  // Build metadata takes no part in the order.
  EXPECT_EQ(order("0.1.26+build.7", "0.1.26"), std::strong_ordering::equal);
  // The largest 64-bit part still reads as a number.
  EXPECT_EQ(order("18446744073709551615.0.0", "18446744073709551614.9.9"), std::strong_ordering::greater);
  // Refused: missing or extra parts, leading zeros in a part or in a numeric prerelease
  // identifier, a leading v, an empty prerelease, build or identifier, a trailing space, a
  // non-digit part, a part past 64 bits, and non-ASCII text.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "v1.2.3", "1.2.3-", "1.2.3-01", "1.2.3+",
                          "1.2.3-a..b", "1.2.3 ", "1.2.x", "18446744073709551616.0.0", "1.2.3-é"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

// The shown form has the hour without a leading zero, the fraction with trailing zeros cut but at
// least one digit kept, and the offset as sign, hours, minutes and seconds. "-00:00" shows as
// "+00:00:00", and a lowercase t is accepted.
TEST(UpdaterCheck, DateAsTheInterfaceShowsIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026-10-14T12:00:00Z", "2026-10-14 12:00:00.0 +00:00:00"},
      {"2026-10-14T09:05:03.500Z", "2026-10-14 9:05:03.5 +00:00:00"},
      {"2026-02-03T00:00:00.123456789+02:00", "2026-02-03 0:00:00.123456789 +02:00:00"},
      {"2024-02-29t23:59:59-05:30", "2024-02-29 23:59:59.0 -05:30:00"},
      {"2026-10-14T12:00:00-00:00", "2026-10-14 12:00:00.0 +00:00:00"},
      // Digits past the nanoseconds are dropped.
      {"2026-10-14T12:00:00.1234567890Z", "2026-10-14 12:00:00.123456789 +00:00:00"},
      {"2026-10-14T12:00:00.10000000099+01:00", "2026-10-14 12:00:00.1 +01:00:00"},
  };
  // In the last case only the first nine fraction digits, 100000000, are kept, and trimming the
  // zeros leaves .1.
  for (auto [in, out] : cases) EXPECT_EQ(display_date(in).value_or("(none)"), out) << in;
  // Refused: no time, a space in place of the T, a leap day in a year without one, hour 24, no
  // offset, an empty or malformed fraction, an offset without a colon, and month 13.
  for (const char* bad : {"", "2026-10-14", "2026-10-14 12:00:00Z", "2026-02-29T00:00:00Z", "2026-10-14T24:00:00Z",
                          "2026-10-14T12:00:00", "2026-10-14T12:00:00.Z", "2026-10-14T12:00:00.5x",
                          "2026-10-14T12:00:00+0200", "2026-13-01T00:00:00Z"}) {
    EXPECT_FALSE(display_date(bad)) << bad;
  }
}

// parse_answer reads the service's JSON against the running version; update_info builds the object
// the interface gets.
TEST(UpdaterCheck, AnswerAndUpdateInfo) {
  auto u = parse_answer(R"({"version":"0.2.0","notes":"  \n\t","pub_date":"2026-10-14T12:00:00Z",
                           "url":"https://dl.example/q.tar.gz","signature":"c2ln"})",
                        "0.1.26");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(json::compact(update_info(*u)),
            R"({"version":"0.2.0","currentVersion":"0.1.26","notes":null,"date":"2026-10-14 12:00:00.0 +00:00:00"})");
  // Other notes are passed on as they are, spaces kept, and a missing date shows as null.
  u->notes = " New: faster previews ";
  u->date.reset();
  EXPECT_EQ(json::compact(update_info(*u)),
            R"({"version":"0.2.0","currentVersion":"0.1.26","notes":" New: faster previews ","date":null})");

  // Each refusal names what was wrong, and all share the prefix that update_check's errors for an
  // unreadable answer start with.
  const std::pair<const char*, const char*> refused[] = {
      {"[]", "not a JSON object"},
      {R"({"url":"https://x/p","signature":"s"})", "`version` is missing"},
      {R"({"version":"2.0","url":"https://x/p","signature":"s"})", "not a semantic version"},
      {R"({"version":"0.2.0","url":"http://x/p","signature":"s"})", "is not https"},
      {R"({"version":"0.2.0","url":"https://x/p"})", "`signature` is missing"},
      {R"({"version":"0.2.0","url":"https://x/p","signature":"s","notes":5})", "`notes` is not a text"},
      {R"({"version":"0.2.0","url":"https://x/p","signature":"s","pub_date":"yesterday"})", "not an RFC 3339 date"},
  };
  for (auto [body, why] : refused) {
    auto r = parse_answer(body, "0.1.26");
    ASSERT_FALSE(r) << body;
    EXPECT_NE(r.error().find(why), std::string::npos) << r.error();
    EXPECT_EQ(r.error().rfind("the update service's answer can't be read: ", 0), 0u) << r.error();
  }
}

TEST(UpdaterCheck, EndpointAndPlaceholders) {
  // The check address is built from the platform's base URL, keeping its port, with placeholders
  // for the target, the architecture and the running version.
  auto e = check_endpoint("https://platform.example:8443");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "https://platform.example:8443/updates/check/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(fill_endpoint(*e, "linux", "aarch64", "0.1.26"),
            "https://platform.example:8443/updates/check/linux/aarch64/0.1.26");
  // Only an https URL is accepted.
  EXPECT_FALSE(check_endpoint("not a url"));
  EXPECT_FALSE(check_endpoint("http://platform.example"));
}

TEST(UpdaterMinisign, VerifiesOnlyWhatTheKeySignedForThatVersion) {
  test_keys::TestKey key, other;
  // The key in the configuration's form: the base64 of the whole public-key file.
  auto pub = minisign::parse_public_key_base64(key.public_base64());
  ASSERT_TRUE(pub) << pub.error();
  const std::string package = "package bytes\x00\x01\x02 and more";
  // A trusted comment in the update service's form, with the version as one tab-separated field.
  const std::string comment = "timestamp:1760443200\tfile:quillmark-0.2.0-linux-x86_64.tar.gz\tversion:0.2.0";

  struct Case {
    const char* name;
    std::string signature_b64;
    std::string package;
    bool require_version;
    const char* error;  // nullptr: accepted
  };
  // A signature whose trusted comment was changed after signing.
  std::string forged = [&] {
    std::string text = *ids::base64_decode(key.sign(package, comment));
    text.replace(text.find("version:0.2.0"), 13, "version:0.3.0");
    return ids::base64_encode(text);
  }();
  const Case cases[] = {
      {"good", key.sign(package, comment), package, true, nullptr},
      {"version last of several fields", key.sign(package, "version:0.2.0\tfile:x"), package, true, nullptr},
      {"changed package", key.sign(package, comment), package + "!", true, "doesn't match the downloaded package"},
      {"another key", other.sign(package, comment), package, true, "not with Quillmark's update key"},
      {"same key id, other key", other.with_key_id({}).sign(package, comment), package, true, "not with"},
      {"forged comment", forged, package, true, "signed comment doesn't match"},
      {"no version", key.sign(package, "timestamp:1760443200\tfile:q.tar.gz"), package, true,
       "doesn't state the version"},
      {"no version, not required", key.sign(package, "timestamp:1760443200"), package, false, nullptr},
      {"other version", key.sign(package, "version:0.1.9"), package, false, "is for version 0.1.9, not 0.2.0"},
      {"version as a prefix only", key.sign(package, "versions:0.2.0"), package, true, "doesn't state the version"},
      {"legacy form", key.sign(package, comment, true), package, true, "legacy minisign form"},
  };
  for (const auto& c : cases) {
    auto sig = minisign::parse_signature_base64(c.signature_b64);
    ASSERT_TRUE(sig) << c.name << ": " << sig.error();
    // verify takes the package's hash, not its bytes, together with the expected version and
    // whether the comment must state one.
    auto r = minisign::verify(*pub, *sig, hash_of(c.package), {"0.2.0", c.require_version});
    if (!c.error) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    }
  }
  // Eight key id bytes make sixteen hex digits.
  EXPECT_EQ(minisign::key_id_hex(pub->key_id).size(), 16u);
  // TestKey writes the key id bytes last to first, so this shows that key_id_hex uses the same
  // order.
  EXPECT_NE(key.public_file().find(minisign::key_id_hex(pub->key_id)), std::string::npos);
  // The committed default key has this same length.
  EXPECT_EQ(key.public_base64().size(), 152u);

  // Refused: empty text, valid base64 that isn't a signature file, and text that isn't base64.
  for (const char* bad : {"", "bm90IGEgc2lnbmF0dXJl", "!!!"}) EXPECT_FALSE(minisign::parse_signature_base64(bad));
  // A public-key file with an unusable key line is refused.
  EXPECT_FALSE(minisign::parse_public_key_base64(ids::base64_encode("untrusted comment: x\nRWQ=\n")));
}

// A file with CRLF line ends reads as the same signature; a trusted comment
// that would itself end in a carriage return ("\r\r\n") has no single text
// form and is refused.
TEST(UpdaterMinisign, CarriageReturnsEndLinesAndNeverEndATrustedComment) {
  test_keys::TestKey key;
  const std::string comment = "timestamp:1765000000\tfile:quillmark.tar.gz\tversion:1.2.0";
  // The decoded signature file, with plain LF line ends.
  std::string text = *ids::base64_decode(key.sign("package", comment));
  auto plain = minisign::parse_signature(text);
  ASSERT_TRUE(plain) << plain.error();
  std::string crlf;
  for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  auto with_crlf = minisign::parse_signature(crlf);
  ASSERT_TRUE(with_crlf) << with_crlf.error();
  // CRs are taken as part of the line ends, so the comment and the global signature read the same
  // as before.
  EXPECT_EQ(with_crlf->trusted_comment, comment);
  EXPECT_EQ(with_crlf->global_signature, plain->global_signature);
  std::string doubled = crlf;
  // 15 is the length of the replaced text; the added CR would be part of the comment itself.
  doubled.replace(doubled.find("version:1.2.0\r\n"), 15, "version:1.2.0\r\r\n");
  EXPECT_FALSE(minisign::parse_signature(doubled));
  std::string inner = text;
  // A CR inside the comment, in place of the tab, is refused too.
  inner.replace(inner.find("\tversion"), 1, "\r");
  EXPECT_FALSE(minisign::parse_signature(inner));
}

// The files of the minisign program itself (Debian's `minisign`): its keys and
// signatures are read and checked here, and it accepts the test keys' signatures.
TEST(UpdaterMinisign, AgreesWithTheMinisignProgram) {
  const char* path = std::getenv("PATH");
  // Looks for the tool on the test's PATH, falling back to the usual folders.
  auto tool = process::find_executable("minisign", path ? path : "/usr/bin:/bin");
  if (!tool) GTEST_SKIP() << "minisign is not installed (scripts/setup.sh installs it)";
  char tmpl[] = "/tmp/qm-updater-minisign-XXXXXX";
  stdfs::path dir = ::mkdtemp(tmpl);
  // Runs the tool in the temporary folder, with HOME there too. It returns an empty string on
  // success and otherwise the tool's error output or the run error, so the ASSERT_EQ checks print
  // why a run failed.
  auto run = [&](std::vector<std::string> argv) {
    process::Spec spec;
    spec.argv = std::move(argv);
    spec.argv.insert(spec.argv.begin(), *tool);
    spec.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", dir.string()}};
    spec.cwd = dir.string();
    auto r = process::run(spec);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r && r->success() ? std::string() : (r ? r->err : r.error());
  };
  auto slurp = [](const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string package = "a package\n";
  std::ofstream(dir / "pkg.tar.gz", std::ios::binary) << package;
  // Makes a key pair without a password.
  ASSERT_EQ(run({"-G", "-W", "-p", "k.pub", "-s", "k.key"}), "");
  // Signs with a trusted comment in the update service's form.
  ASSERT_EQ(run({"-S", "-s", "k.key", "-m", "pkg.tar.gz", "-t", "timestamp:1760443200\tfile:pkg.tar.gz\tversion:0.2.0"}),
            "");
  auto key = minisign::parse_public_key(slurp(dir / "k.pub"));
  ASSERT_TRUE(key) << key.error();
  // The signature is read here through the base64 entry point, and below from the file's text
  // directly.
  auto sig = minisign::parse_signature_base64(ids::base64_encode(slurp(dir / "pkg.tar.gz.minisig")));
  ASSERT_TRUE(sig) << sig.error();
  // Accepted for its own package, refused for another.
  EXPECT_TRUE(minisign::verify(*key, *sig, hash_of(package), {"0.2.0", true}));
  EXPECT_FALSE(minisign::verify(*key, *sig, hash_of("another package"), {"0.2.0", true}));

  // Its default trusted comment states no version; its legacy form is refused.
  ASSERT_EQ(run({"-S", "-s", "k.key", "-m", "pkg.tar.gz"}), "");
  // minisign's default trusted comment has no version field.
  sig = minisign::parse_signature(slurp(dir / "pkg.tar.gz.minisig"));
  ASSERT_TRUE(sig);
  EXPECT_EQ(minisign::verify(*key, *sig, hash_of(package), {"0.2.0", true}).error(),
            "the update's signature doesn't state the version it was signed for");
  // -l makes the legacy form, which is not prehashed.
  ASSERT_EQ(run({"-S", "-l", "-s", "k.key", "-m", "pkg.tar.gz", "-t", "version:0.2.0"}), "");
  sig = minisign::parse_signature(slurp(dir / "pkg.tar.gz.minisig"));
  ASSERT_TRUE(sig);
  EXPECT_FALSE(sig->prehashed);

  // The test keys' files are what minisign reads.
  test_keys::TestKey mine;
  // The other way round: minisign checks a test key's public file and signature.
  std::ofstream(dir / "mine.pub") << mine.public_file();
  std::ofstream(dir / "pkg.tar.gz.minisig") << *ids::base64_decode(mine.sign(package, "version:0.2.0"));
  EXPECT_EQ(run({"-V", "-p", "mine.pub", "-m", "pkg.tar.gz"}), "");
  // Once the package changes, minisign refuses it.
  std::ofstream(dir / "pkg.tar.gz", std::ios::binary) << "changed";
  EXPECT_NE(run({"-V", "-p", "mine.pub", "-m", "pkg.tar.gz"}), "");
  stdfs::remove_all(dir);
}

TEST(UpdaterMinisign, CommittedDefaultKeyIsAPublicKey) {
  // QM_SOURCE_ROOT comes from the build. The key file's first line is the base64 of a whole
  // public-key file.
  std::ifstream in(std::string(QM_SOURCE_ROOT) + "/apps/desktop/src/updater/updater.pubkey");
  std::string b64;
  std::getline(in, b64);
  EXPECT_EQ(b64.size(), 152u);
  auto key = minisign::parse_public_key_base64(b64);
  ASSERT_TRUE(key) << key.error();
  std::string file = *ids::base64_decode(b64);
  // The decoded file must begin with a comment naming its own key id.
  EXPECT_EQ(file.rfind("untrusted comment: minisign public key " + minisign::key_id_hex(key->key_id) + "\n", 0), 0u);
}

TEST(UpdaterProgress, MessagesForKnownAndUnknownSizes) {
  std::vector<std::string> sent;
  auto record = [&](const json::OrderedJson& m) { sent.push_back(json::compact(m)); };
  {
    ProgressReporter p(record);
    // With a known total, messages come at 300,000, 600,000 and 900,000, then at 1,000,000 once
    // the total is reached; complete adds installing.
    for (int i = 0; i < 10; ++i) p.part(100'000, 1'000'000);
    p.complete();
    EXPECT_EQ(sent, (std::vector<std::string>{
                        R"({"type":"started","total":1000000})",
                        R"({"type":"progress","downloaded":300000,"total":1000000})",
                        R"({"type":"progress","downloaded":600000,"total":1000000})",
                        R"({"type":"progress","downloaded":900000,"total":1000000})",
                        R"({"type":"progress","downloaded":1000000,"total":1000000})",
                        R"({"type":"installing"})",
                    }));
  }
  sent.clear();
  {
    ProgressReporter p(record);
    // Without a total, 500,000 bytes give only the 300,000 message; the final count is not sent.
    for (int i = 0; i < 5; ++i) p.part(100'000, std::nullopt);
    p.complete();
    EXPECT_EQ(sent, (std::vector<std::string>{
                        R"({"type":"started","total":null})",
                        R"({"type":"progress","downloaded":300000,"total":null})",
                        R"({"type":"installing"})",
                    }));
  }
  sent.clear();
  {
    // One part larger than a step: started, then its progress at once.
    ProgressReporter p(record);
    // The started message comes with the first part, and complete isn't needed for either message.
    p.part(262'144, std::nullopt);
    EXPECT_EQ(sent, (std::vector<std::string>{R"({"type":"started","total":null})",
                                              R"({"type":"progress","downloaded":262144,"total":null})"}));
  }
}

TEST(UpdaterInstall, SwapPutsTheNewFolderInPlaceOrPutsTheOldOneBack) {
  char tmpl[] = "/tmp/qm-updater-swap-XXXXXX";
  stdfs::path dir = ::mkdtemp(tmpl);
  ProgramLocation location{dir / "Quillmark", "quillmark"};
  auto slurp = [](const stdfs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  auto make = [&](const stdfs::path& folder, const char* text) {
    stdfs::create_directories(folder);
    std::ofstream(folder / "build.txt") << text;
  };
  using Swap = Status (*)(const stdfs::path&, const ProgramLocation&);
  // Both swap forms must keep the same contract.
  for (Swap swap : {&swap_in, &swap_by_renames}) {
    stdfs::remove_all(location.folder);
    make(location.folder, "old");
    make(dir / "work" / "program", "new");
    // The swap exchanges the folders: the new build is installed, and the old one ends up where
    // the new one was.
    ASSERT_TRUE(swap(dir / "work" / "program", location));
    EXPECT_EQ(slurp(location.folder / "build.txt"), "new");
    EXPECT_EQ(slurp(dir / "work" / "program" / "build.txt"), "old");
    // With the new folder gone, the next swap has nothing to move in.
    stdfs::remove_all(dir / "work" / "program");

    // Nothing to swap in (the second rename fails): the installed folder is
    // where it was, as it was.
    auto failed = swap(dir / "work" / "program", location);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("couldn't install the update: ", 0), 0u) << failed.error();
    EXPECT_EQ(slurp(location.folder / "build.txt"), "new");
    // The failed swap put the installed folder back and left the working folder empty.
    EXPECT_TRUE(stdfs::is_empty(dir / "work"));
    stdfs::remove_all(dir / "work");
  }
  stdfs::remove_all(dir);
}

// A working folder left by an install that died, and things beside the
// program's folder that only look like one: only the leftover goes, and no
// link inside it is followed.
TEST(UpdaterInstall, LeftoverWorkFoldersAreRemovedAndNothingElse) {
  char tmpl[] = "/tmp/qm-updater-leftover-XXXXXX";
  stdfs::path dir = ::mkdtemp(tmpl);
  ProgramLocation location{dir / "Quillmark", "quillmark"};
  stdfs::create_directories(location.folder);
  std::ofstream(location.folder / "quillmark") << "program";
  const stdfs::path outside = dir / "elsewhere";
  stdfs::create_directories(outside / "inner");
  std::ofstream(outside / "keep.txt") << "keep";
  std::ofstream(outside / "inner" / "keep.txt") << "keep";

  // An install that died after the swap: the package and the old build, with
  // links out of the folder among its files.
  const stdfs::path leftover = dir / ".quillmark-update-Ab12Cd";
  stdfs::create_directories(leftover / "program" / "lib" / "deep");
  std::ofstream(leftover / "package.tar.gz") << "package";
  std::ofstream(leftover / "program" / "lib" / "deep" / "file") << "old";
  stdfs::create_directory_symlink(outside, leftover / "program" / "linked-folder");
  stdfs::create_symlink(outside / "keep.txt", leftover / "program" / "lib" / "linked-file");
  stdfs::create_directory_symlink(outside / "inner", leftover / "program" / "lib" / "deep" / "inner");

  // Not leftovers: a link, a file, names this updater never makes, a running
  // install's folder and, where the test may change owners, another user's folder.
  const stdfs::path link = dir / ".quillmark-update-Link01";
  stdfs::create_directory_symlink(outside, link);
  const stdfs::path file = dir / ".quillmark-update-File01";
  std::ofstream(file) << "file";
  // Too short, too long, a dash among the six, and no leading dot.
  std::vector<stdfs::path> odd = {dir / ".quillmark-update-abc", dir / ".quillmark-update-Ab12Cd7",
                                  dir / ".quillmark-update-Ab-2Cd", dir / "quillmark-update-Ab12Cd"};
  for (const auto& p : odd) stdfs::create_directory(p);
  // A working folder held by this process, the way a running install holds its own.
  auto running = make_work_folder(location);
  ASSERT_TRUE(running) << running.error();
  std::ofstream(running->path() / "package.tar.gz") << "arriving";
  std::optional<stdfs::path> foreign;
  if (::geteuid() == 0) {
    foreign = dir / ".quillmark-update-Other1";
    stdfs::create_directory(*foreign);
    // Gives the folder another owner.
    ASSERT_EQ(::chown(foreign->c_str(), 65534, 65534), 0);
  }

  // Only the leftover counts. Links, files, odd names, the held folder and another owner's folder
  // all stay.
  EXPECT_EQ(remove_stale_work_folders(location), 1u);
  // symlink_status is used, so a link left where the folder was would still count as existing.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(leftover)));
  // Files reached through the leftover's links survive.
  EXPECT_EQ(read_text(outside / "keep.txt"), "keep");
  EXPECT_EQ(read_text(outside / "inner" / "keep.txt"), "keep");
  EXPECT_TRUE(stdfs::is_symlink(link));
  EXPECT_TRUE(stdfs::is_regular_file(file));
  for (const auto& p : odd) EXPECT_TRUE(stdfs::is_directory(p)) << p;
  if (foreign) {
    EXPECT_TRUE(stdfs::is_directory(*foreign));
  }
  EXPECT_EQ(read_text(running->path() / "package.tar.gz"), "arriving");
  EXPECT_EQ(read_text(location.folder / "quillmark"), "program");

  // The running install ends; its folder goes with it.
  const stdfs::path finished = running->path();
  // Removing the held folder ends it.
  running->remove();
  EXPECT_FALSE(stdfs::exists(finished));

  // A process that makes its working folder and dies holds it no longer.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto made = make_work_folder(location);
    if (!made) ::_exit(1);
    std::ofstream(made->path() / "package.tar.gz") << "half";
    ::_exit(0);  // no clean-up: the folder stays behind
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::size_t made_by_child = 0;
  for (const auto& e : stdfs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    // Finds the child's folder by the file it left inside.
    if (name.rfind(".quillmark-update-", 0) == 0 && stdfs::exists(e.path() / "package.tar.gz")) ++made_by_child;
  }
  ASSERT_EQ(made_by_child, 1u);
  // The dead child's folder is now stale, so it goes.
  EXPECT_EQ(remove_stale_work_folders(location), 1u);
  for (const auto& e : stdfs::directory_iterator(dir)) {
    EXPECT_FALSE(stdfs::exists(e.path() / "package.tar.gz")) << e.path();
  }
  stdfs::remove_all(dir);
}

TEST(UpdaterInstall, ExecReplacesTheProcessWithTheProgramAndItsArguments) {
  char tmpl[] = "/tmp/qm-updater-exec-XXXXXX";
  stdfs::path dir = ::mkdtemp(tmpl);
  stdfs::path stub = dir / "quillmark";
  stdfs::path out = dir / "out.txt";
  {
    std::ofstream s(stub);
    // The stub writes $0 and each argument, each followed by a '|', into out.txt.
    s << "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" << out.string() << "'\n";
  }
  stdfs::permissions(stub, stdfs::perms::owner_all);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // In the child, _exit(99) runs only if exec_program returns.
  if (pid == 0) {
    (void)exec_program(stub, {stub.string(), "--flag", "two words"});
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit 0 comes from the stub, so the child's process image was replaced.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(out);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "two words" stays a single argument.
  EXPECT_EQ(got, stub.string() + "|--flag|two words|");

  // A missing program makes exec_program return an error instead of replacing the process.
  auto failed = exec_program(dir / "missing", {"x"});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("couldn't restart"), std::string::npos);
  EXPECT_FALSE(own_argv().empty());
  stdfs::remove_all(dir);
}
