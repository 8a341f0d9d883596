// Theme Check through the fake CLI with its cache, and the settings check.
#include "shopify/theme_check.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/temp_dir.hpp"
#include "../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "theme/theme_files.hpp"

namespace quillmark::theme_check {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

// Creates any missing parent folders first, then replaces the file's contents with the text,
// written in binary mode.
void write(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A section whose schema declares one inline_richtext setting, "heading"; the settings test gives
// it a "<div>" value, which the settings check reports, while the fixture's index.json uses no
// section and so adds no settings offense.
const char* kHero = R"({% schema %}
{"name": "Hero", "settings": [{"type": "inline_richtext", "id": "heading", "label": "Heading"}]}
{% endschema %}
)";

// Builds a three-file theme (one file each under layout, sections and templates) beside a fake
// shopify program, and primes the fake's "theme check" answer with one error. Members are built in
// declaration order, so t must stay first: cli and theme both take their paths from it.
class ThemeCheckRun : public ::testing::Test {
 protected:
  ThemeCheckRun() : cli(t.path() / "fake") {
    cli.write_program(t.path() / "bin" / "shopify");
    write(theme / "layout" / "theme.liquid", "<html>\n<body>\n{{ content_for_layout }}\n</body>\n</html>\n");
    write(theme / "sections" / "hero.liquid", kHero);
    write(theme / "templates" / "index.json", "{\"sections\": {}, \"order\": []}\n");
    cli.answer("theme check",
               {{"report", nlohmann::json::array({{{"path", "layout/theme.liquid"},
                                                   {"offenses", nlohmann::json::array({{{"check", "MissingTemplate"},
                                                                                        {"severity", 0},
                                                                                        {"start_row", 2},
                                                                                        {"end_row", 2},
                                                                                        {"message", "Broken"}}})}}})},
                {"exit", 1}});
  }
  // Puts the fake's bin folder ahead of the system folders and uses the fixture's own Cache, so
  // the process-wide cache is never touched and every test starts with no entries.
  Result<ThemeCheckReport> check(const CancelToken* cancel = nullptr, std::chrono::milliseconds limit = 60s) {
    RunOptions o;
    o.limit = limit;
    o.search = (t.path() / "bin").string() + ":/usr/bin:/bin";
    o.cache = &cache;
    return run(theme, cancel, o);
  }
  // How many times the fake was asked for "theme check", which is how many times the cache missed.
  int runs() const { return cli.count("theme check"); }

  TempDir t;
  fakes::FakeCli cli;
  stdfs::path theme = t.path() / "shop";
  Cache cache;
};

TEST_F(ThemeCheckRun, SecondCallWithoutChangesSkipsTheCli) {
  auto first = check();
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first->offenses.size(), 1u);
  const auto& o = first->offenses[0];
  EXPECT_EQ(o.path, "layout/theme.liquid");
  EXPECT_EQ(o.line, 3u);
  EXPECT_EQ(o.snippet.size(), 5u);  // lines 1 to 5 of the file, line 3 flagged
  EXPECT_TRUE(o.snippet[2].hit);
  EXPECT_EQ(first->errors, 1u);
  // One file in each of layout, sections and templates; the theme holds nothing else yet.
  EXPECT_EQ(first->files_checked, 3u);
  auto call = cli.calls().at(0);
  // The CLI is called as "theme check -o json --path <theme>" from inside the theme folder, and
  // the recorded token is null.
  EXPECT_EQ(call["argv"], nlohmann::json({"theme", "check", "-o", "json", "--path", theme.string()}));
  EXPECT_EQ(call["cwd"], theme.string());
  EXPECT_TRUE(call["token"].is_null());

  // The known problems change (inside .quillmark, which never counts): the
  // CLI is not run again, the settings part is computed afresh.
  write(theme / ".quillmark" / "known-problems.json",
        R"([{"path": "layout/theme.liquid", "check": "MissingTemplate", "message": "Broken"}])");
  // The fingerprint skips the top-level .quillmark, so the stored offenses are reused; only the
  // known-problems stamp differs, which forces a fresh settings pass that marks the one error
  // known.
  auto second = check();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(second->errors, 0u);
  EXPECT_EQ(second->known_errors, 1u);
  EXPECT_TRUE(second->offenses[0].known);

  // Nothing changed: the kept report, the same as the one just built.
  auto third = check();
  ASSERT_TRUE(third.ok());
  // Same fingerprint and same stamp: lookup_report hands back the report kept by the second call.
  EXPECT_EQ(third->serialize(), second->serialize());
  // The known problems gone again: the settings part follows at once.
  stdfs::remove(theme / ".quillmark" / "known-problems.json");
  // The stamp is "none" again and no longer matches the kept one, so the settings pass runs once
  // more on the cached offenses, still without the CLI.
  auto fourth = check();
  ASSERT_TRUE(fourth.ok());
  EXPECT_EQ(fourth->errors, 1u);
  EXPECT_FALSE(fourth->offenses[0].known);
  EXPECT_EQ(runs(), 1);
}

TEST_F(ThemeCheckRun, WhatCountsAsAChange) {
  ASSERT_TRUE(check().ok());
  // The top-level node_modules, .quillmark and .git never count.
  write(theme / "node_modules" / "x.js", "1");
  write(theme / ".git" / "HEAD", "ref");
  write(theme / ".quillmark" / "brief.md", "b");
  ASSERT_TRUE(check().ok());
  EXPECT_EQ(runs(), 1);
  // A deeper node_modules does.
  write(theme / "assets" / "node_modules" / "y.js", "2");
  ASSERT_TRUE(check().ok());
  EXPECT_EQ(runs(), 2);
  // The same bytes with a new modification time do too.
  const stdfs::path file = theme / "templates" / "index.json";
  // The access time is left alone (UTIME_OMIT) and the modification time becomes 1e9 s plus 123
  // ns, so only the time field of this file's record changes.
  timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 123}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  ASSERT_TRUE(check().ok());
  EXPECT_EQ(runs(), 3);
  // Every run stores under the same folder key, so three runs leave one entry.
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(ThemeCheckRun, PathsOutsideTheProjectKeepTheirProblemWithoutExcerpt) {
  // The file exists and is readable, so only the path check keeps its lines out of the report.
  write(t.path() / "outside.liquid", "a\nb\nc\n");
  // One offense names the file through "..", the other by its absolute path; neither resolves
  // inside the project. Severity 1 counts as a warning and 2 as a suggestion.
  cli.answer("theme check",
             {{"absolute", false},
              {"report", nlohmann::json::array(
                             {{{"path", "../outside.liquid"},
                               {"offenses", {{{"check", "A"}, {"severity", 1}, {"start_row", 0}, {"message", "m"}}}}},
                              {{"path", (t.path() / "outside.liquid").string()},
                               {"offenses", {{{"check", "B"}, {"severity", 2}, {"start_row", 0}, {"message", "m"}}}}}})}});
  auto report = check();
  ASSERT_TRUE(report.ok()) << report.error();
  ASSERT_EQ(report->offenses.size(), 2u);
  for (const auto& o : report->offenses) EXPECT_TRUE(o.snippet.empty()) << o.path;
  EXPECT_EQ(report->warnings, 1u);
  EXPECT_EQ(report->suggestions, 1u);
}

// Links inside the project, to an outside file or folder, give no excerpt:
// no line of a file outside the project reaches the report.
TEST_F(ThemeCheckRun, LinksToOutsideFilesGiveNoExcerpt) {
  // A file outside the theme, reached through a file link and through a folder link inside
  // snippets, next to one ordinary file.
  write(t.path() / "secret" / "key.liquid", "outside line 1\noutside line 2\noutside line 3\n");
  stdfs::create_directories(theme / "snippets");
  stdfs::create_symlink(t.path() / "secret" / "key.liquid", theme / "snippets" / "key.liquid");
  stdfs::create_directory_symlink(t.path() / "secret", theme / "snippets" / "out");
  write(theme / "snippets" / "own.liquid", "own line 1\nown line 2\n");
  auto offense = [](const char* path) {
    return nlohmann::json{{"path", path},
                          {"offenses", {{{"check", "C"}, {"severity", 0}, {"start_row", 1}, {"end_row", 1}, {"message", "m"}}}}};
  };
  cli.answer("theme check",
             {{"report", nlohmann::json::array(
                             {offense("snippets/key.liquid"), offense("snippets/out/key.liquid"), offense("snippets/own.liquid")})}});
  auto report = check();
  ASSERT_TRUE(report.ok()) << report.error();
  ASSERT_EQ(report->offenses.size(), 3u);
  for (const auto& o : report->offenses) {
    for (const auto& line : o.snippet) EXPECT_EQ(line.text.find("outside"), std::string::npos) << o.path;
    // Only the ordinary file gets an excerpt; both paths that pass through a link are refused, so
    // their snippets stay empty.
    EXPECT_EQ(o.snippet.empty(), o.path != "snippets/own.liquid") << o.path;
  }
}

TEST_F(ThemeCheckRun, ErrorsLeaveTheCacheUnchanged) {
  // The last non-empty stderr line, trimmed, becomes the error.
  cli.answer("theme check", {{"stderr", "  Error: the theme folder is broken \n\n"}, {"exit", 1}});
  EXPECT_EQ(check().error(), "Error: the theme folder is broken");
  // Stdout that doesn't parse, with an empty stderr, gives the fixed fallback message.
  cli.answer("theme check", {{"stdout", "no report"}, {"exit", 1}});
  EXPECT_EQ(check().error(), "Couldn't read the Theme Check report");
  // The hanging CLI is ended by the 300 ms limit.
  cli.answer("theme check", {{"hang", true}});
  EXPECT_EQ(check(nullptr, 300ms).error(), "Theme Check timed out");
  // store is reached only after a report parses, so none of the three failures left an entry.
  EXPECT_EQ(cache.size(), 0u);
  // A search path without shopify makes process::run itself fail; run puts "shopify: " before the
  // part of that message after its last ": ".
  RunOptions nowhere;
  nowhere.search = (t.path() / "empty").string();
  nowhere.cache = &cache;
  EXPECT_EQ(run(theme, nullptr, nowhere).error(), "shopify: No such file or directory");
  EXPECT_EQ(cache.size(), 0u);
}

TEST_F(ThemeCheckRun, CancelEndsAHangingCheckAtOnce) {
  // The fake hangs and also starts a grandchild process.
  cli.answer("theme check", {{"hang", true}, {"grandchild", true}});
  CancelToken cancel;
  // Cancels as soon as the fake has recorded its call, so the process is surely running when the
  // token fires.
  std::thread stopper([&] {
    while (cli.calls().empty()) std::this_thread::sleep_for(10ms);
    cancel.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  // The 600 s limit can't end this run inside the 60 s bound checked below; only the cancel can.
  auto report = check(&cancel, 600s);
  stopper.join();
  EXPECT_EQ(report.error(), "Theme Check stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  EXPECT_EQ(cache.size(), 0u);
  // The fake reports that every process it started, the grandchild included, has ended.
  EXPECT_TRUE(cli.all_ended());
}

TEST(CheckThemeSettings, SettingValuesAndKnownProblems) {
  TempDir t;
  const stdfs::path r = t.path();
  write(r / "sections" / "hero.liquid", kHero);
  write(r / "templates" / "index.json",
        "{\n  \"sections\": {\n    \"hero\": {\n      \"type\": \"hero\",\n      \"settings\": {\n"
        "        \"heading\": \"<div>Big</div>\"\n      }\n    }\n  },\n  \"order\": [\"hero\"]\n}\n");
  auto report = check_theme_settings(r, {});
  ASSERT_EQ(report.offenses.size(), 1u);
  const auto& o = report.offenses[0];
  EXPECT_EQ(o.path, "templates/index.json");
  EXPECT_EQ(o.check, "SettingValue");
  EXPECT_EQ(o.line, 6u);
  EXPECT_EQ(o.end_line, 6u);
  EXPECT_NE(o.message.find("setting 'heading'"), std::string::npos) << o.message;
  // The last 50 characters are the sentence check_theme_settings appends to every setting-value
  // message.
  EXPECT_EQ(o.message.substr(o.message.size() - 50), ". Shopify won't accept this file until it's fixed.");

  // Two known against three current errors; a known warning stays unmarked.
  using theme::problems::Severity;
  auto offense = [](Severity s) {
    ThemeCheckOffense x;
    x.path = "sections/a.liquid";
    x.check = "C";
    x.message = "M";
    x.severity = s;
    return x;
  };
  // Known entries act as a multiset: the two copies of a/C/M can mark at most two errors.
  write(r / ".quillmark" / "known-problems.json",
        R"([{"path": "sections/a.liquid", "check": "C", "message": "M"},
            {"path": "sections/a.liquid", "check": "C", "message": "M"},
            {"path": "sections/b.liquid", "check": "W", "message": "M"}])");
  auto warning = offense(Severity::warning);
  warning.path = "sections/b.liquid";
  warning.check = "W";
  // The three identical errors are matched in order, so the first two use up both copies and the
  // third stays counted; the warning matches a known entry, but marking is tried only for errors.
  auto counted = check_theme_settings(
      r, {offense(Severity::error), offense(Severity::error), offense(Severity::error), warning});
  EXPECT_EQ(counted.known_errors, 2u);
  EXPECT_EQ(counted.errors, 2u);  // the third and the setting-value error
  EXPECT_EQ(counted.warnings, 1u);
  EXPECT_FALSE(counted.offenses[3].known);
  EXPECT_TRUE(counted.offenses[0].known && counted.offenses[1].known && !counted.offenses[2].known);
  // serialize keeps insertion order, so offenses come first and filesChecked last; files_checked
  // is 2 because this theme has only sections/hero.liquid and templates/index.json.
  const std::string dumped = nlohmann::ordered_json(counted.serialize()).dump();
  const std::string tail = R"("errors":2,"knownErrors":2,"warnings":1,"suggestions":0,"filesChecked":2})";
  EXPECT_EQ(dumped.rfind(R"({"offenses":[)", 0), 0u);
  EXPECT_EQ(dumped.substr(dumped.size() - tail.size()), tail);
}

// count_files counts each entry of the folder and each direct entry of its subfolders, not the
// subfolders themselves: a, b, c, d and deeper make 5, while the empty folder and e add nothing.
TEST(CountFiles, OneLevelDeep) {
  TempDir t;
  write(t.path() / "a", "");
  write(t.path() / "b", "");
  write(t.path() / "sub" / "c", "");
  write(t.path() / "sub" / "d", "");
  write(t.path() / "sub" / "deeper" / "e", "");  // "deeper" counts once, its file not
  stdfs::create_directories(t.path() / "empty");
  EXPECT_EQ(theme::count_files(t.path()), 5u);
  // A missing folder counts 0 instead of failing.
  EXPECT_EQ(theme::count_files(t.path() / "missing"), 0u);
}

}  // namespace
}  // namespace quillmark::theme_check
