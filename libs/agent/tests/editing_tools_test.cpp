/*
 * Tests the theme editing tools write_file, edit_file and delete_file, plus validate::check_file,
 * against a copy of a fixture theme in a scratch folder. Shop copies the theme, sends each call to
 * the tool by name, and takes snapshots of the whole scratch tree. A test takes a snapshot before
 * a refused call and compares it afterwards, which proves that no byte, mode or link changed,
 * including the planted file outside the theme. The cases cover the size cap, problem reports,
 * guard refusals, unreadable files, edit matching, time and memory bounds, delete limits and
 * hostile paths.
 */
#include "agent/tools/editing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/tests/support/permissions_hold.hpp"
#include "agent/tests/support/address_limit.hpp"
#include "agent/tests/support/tool_answers.hpp"
#include "theme/tests/support/temp_theme.hpp"

namespace quillmark::tools {
namespace {

namespace fs = std::filesystem;
using json::Json;
using theme::testing::fixture_theme;
using theme::testing::slurp;
using theme::testing::TempTheme;
using quillmark::testing::PermissionsHold;
using agent_testing::kOnlyThemeFolders;
using agent_testing::not_theme_path;
using agent_testing::through_link;
using agent_testing::cant_write;
using Answer = agent_testing::ToolAnswer;
using agent_testing::answer_of;

// A copy of a fixture theme as "shop" inside a scratch folder, with a file
// planted beside it that no call may touch.
struct Shop {
  // Declared before root, so it is constructed first: root's initializer reads scratch.root().
  TempTheme scratch;
  // The theme sits one level down, so planted.liquid at the scratch root lies outside it, and any
  // path that escapes to it shows up in a snapshot.
  fs::path root = scratch.root() / "shop";
  explicit Shop(std::string_view fixture = "classic") {
    // The tests work on a copy, so they can change files freely without touching the shared
    // fixture.
    fs::copy(fixture_theme(fixture), root, fs::copy_options::recursive);
    scratch.write("planted.liquid", "PLANTED\n");
  }
  // Goes through scratch with a "shop/" prefix, so relative is resolved inside root.
  void write(std::string_view relative, std::string_view content) const {
    scratch.write("shop/" + std::string(relative), content);
  }
  std::string read(std::string_view relative) const { return slurp(root / relative); }
  // Any name other than write_file or edit_file falls through to delete_file.
  Answer call(std::string_view tool, const Json& args) const {
    if (tool == "write_file") return answer_of(write_file::run(root, args));
    if (tool == "edit_file") return answer_of(edit_file::run(root, args));
    return answer_of(delete_file::run(root, args));
  }
  // Every entry below the scratch folder: files with their bytes and modes,
  // folders, links with their targets.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    // recursive_directory_iterator does not follow directory links by default, so a linked folder
    // is recorded once as a link and not walked.
    for (const auto& e : fs::recursive_directory_iterator(scratch.root())) {
      std::string key = e.path().lexically_relative(scratch.root()).string();
      // Checked first because is_directory and is_regular_file follow links, so a link to a folder
      // would otherwise be recorded as "folder".
      if (e.is_symlink())
        out[key] = "link " + fs::read_symlink(e.path()).string();
      else if (e.is_directory())
        out[key] = "folder";
      else if (!e.is_regular_file())
        out[key] = "special";
      else
        out[key] = fmt::format("{:o} ", static_cast<unsigned>(e.status().permissions())) + slurp(e.path());
    }
    return out;
  }
};

TEST(CheckFile, ProblemsOfJsonAndLiquid) {
  struct Case {
    std::string path;
    std::string content;
    std::vector<std::string> want;
  };
  const std::string schema_ok = "{% schema %}{\"name\": \"x\"}{% endschema %}";
  // The table covers several rules. Trim dashes count as the same tag. An unclosed `{%` is
  // reported in place of the counts after it. Tags inside raw are still counted. Unknown tag names
  // and else are ignored. Non-ASCII spaces separate the tag name. JSON templates accept comments
  // and a BOM but not a trailing comma. Assets are not checked. Where a case has several problems,
  // the expected list is in alphabetical order.
  const Case cases[] = {
      {"snippets/a.liquid", "{% if a %}{% if b %}x{%- endif -%}", {"`{% if %}` is opened 1 more time(s) than it's closed."}},
      {"snippets/a.liquid", "{% endfor %}{%endfor%}", {"`{% endfor %}` appears 2 more time(s) than `{% for %}`."}},
      {"snippets/a.liquid", "{% if a %}{% endif %} {%- for x in y -", {"A `{%` tag is never closed with `%}`."}},
      {"snippets/a.liquid", "{% endif %}{% if a %} {% if b", {"A `{%` tag is never closed with `%}`."}},
      {"snippets/a.liquid", "{% unless x %}{% endcapture %}{% endcase %}{% form 'x' %}",
       {"`{% endcapture %}` appears 1 more time(s) than `{% capture %}`.",
        "`{% endcase %}` appears 1 more time(s) than `{% case %}`.",
        "`{% form %}` is opened 1 more time(s) than it's closed.",
        "`{% unless %}` is opened 1 more time(s) than it's closed."}},
      // The first word names the tag: liquid, not the if inside it.
      {"snippets/a.liquid", "{%- liquid\n  if x\n    echo y\n  endif\n-%}", {}},
      {"snippets/a.liquid", "{%\u00a0if x\u3000%}", {"`{% if %}` is opened 1 more time(s) than it's closed."}},
      {"snippets/a.liquid", "{% raw %}{% if %}{% endraw %}", {"`{% if %}` is opened 1 more time(s) than it's closed."}},
      {"snippets/a.liquid", "{% iffy %}{% endiffy %}{% else %}", {}},
      {"sections/s.liquid", schema_ok, {}},
      {"sections/s.liquid", "{% schema %}{\"name\": }{% endschema %}", {"The {% schema %} block isn't valid JSON."}},
      // Without its end tag the count reports it; the JSON problem needs both words.
      {"sections/s.liquid", "{% schema %}{\"name\": \"x\"}", {"`{% schema %}` is opened 1 more time(s) than it's closed."}},
      {"templates/index.json", "// home\n{\"sections\": {}, /* x */ \"order\": []}", {}},
      {"templates/index.json", "\xEF\xBB\xBF/* a */ {\"order\": []}", {}},
      {"templates/index.json", "{\"order\": [],}", {"This JSON doesn't parse."}},
      {"assets/x.css", "{% if %}", {}},
  };
  // The whole vector is compared, so both the order and the number of problems matter.
  for (const auto& c : cases) EXPECT_EQ(validate::check_file(c.path, c.content), c.want) << c.content;
}

TEST(WriteThemeFile, SizeLimitCreatedReplacedAndPermissions) {
  Shop shop;
  // Exactly at the cap is allowed; the refusal below shows the cap as 1048576.
  const std::string max(kMaxWriteBytes, 'a');
  // The folder assets/new does not exist yet, so the write has to create it.
  Answer created = shop.call("write_file", {{"path", "assets/new/big.txt"}, {"content", max}});
  EXPECT_TRUE(created.ok);
  EXPECT_EQ(created.text, "Created assets/new/big.txt.");
  // changed stays empty for a clean write; the next test shows it filled when problems are
  // reported.
  EXPECT_TRUE(created.changed.empty());
  EXPECT_EQ(shop.read("assets/new/big.txt"), max);
  // A new file gets mode 0644 once the mask drops the type bits.
  EXPECT_EQ(fs::status(shop.root / "assets/new/big.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  // One byte over the cap is refused, and the file keeps its earlier content.
  Answer over = shop.call("write_file", {{"path", "assets/new/big.txt"}, {"content", max + "b"}});
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.text, "too large (1048577 bytes, max 1048576)");
  EXPECT_EQ(shop.read("assets/new/big.txt"), max);

  // The mode is narrowed to 0600 first, to show that replacing a file keeps its existing mode
  // rather than resetting it to 0644.
  fs::permissions(shop.root / "snippets/icon.liquid", fs::perms::owner_read | fs::perms::owner_write);
  // A leading space and "./" are accepted. The answer repeats the path as given, with two spaces
  // after "Replaced", while the write lands on snippets/icon.liquid.
  Answer replaced = shop.call("write_file", {{"path", " ./snippets/icon.liquid"}, {"content", "<svg></svg>\n"}});
  EXPECT_TRUE(replaced.ok);
  EXPECT_EQ(replaced.text, "Replaced  ./snippets/icon.liquid.");
  EXPECT_EQ(shop.read("snippets/icon.liquid"), "<svg></svg>\n");
  EXPECT_EQ(fs::status(shop.root / "snippets/icon.liquid").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(WriteThemeFile, ProblemsAreListedAndTheFileStays) {
  Shop shop("value-checks/theme");
  // Two ifs and one endif: the count is off by one.
  const std::string liquid = "{% if a %}{% if b %}x{%- endif -%}\n";
  Answer a = shop.call("write_file", {{"path", "snippets/x.liquid"}, {"content", liquid}});
  EXPECT_FALSE(a.ok);
  // The file is still created. ok is false only because problems follow the outcome line.
  EXPECT_EQ(a.text, "Created snippets/x.liquid.\nProblems to fix:\n- `{% if %}` is opened 1 more time(s) than it's closed.");
  EXPECT_EQ(a.changed, std::vector<std::string>{"snippets/x.liquid"});
  EXPECT_EQ(shop.read("snippets/x.liquid"), liquid);

  // A template over the section limit: the value check's problem with its note,
  // the path recorded as resolved.
  Json many = {{"sections", Json::object()}, {"order", Json::array()}};
  // The template gets 26 sections, each listed in order; the problem text has to mention that
  // count.
  for (int i = 0; i < 26; ++i) {
    many["sections"][fmt::format("s{}", i)] = {{"type", "main-product"}};
    many["order"].push_back(fmt::format("s{}", i));
  }
  Answer t = shop.call("write_file", {{"path", "./templates/page.json"}, {"content", many.dump()}});
  EXPECT_FALSE(t.ok);
  EXPECT_TRUE(t.text.starts_with("Created ./templates/page.json.\nProblems to fix:\n- ")) << t.text;
  EXPECT_TRUE(t.text.ends_with(kRejectedFileNote)) << t.text;
  EXPECT_NE(t.text.find("26"), std::string::npos) << t.text;
  // changed holds the resolved path without the "./" prefix given in the call.
  EXPECT_EQ(t.changed, std::vector<std::string>{"templates/page.json"});
}

TEST(WriteThemeFile, GuardRefusalsWriteNothing) {
  Shop shop;
  // The checkout layout and a snippet with a tracking call give the guard something to protect.
  shop.write("layout/checkout.liquid", "{{ content_for_header }}\n");
  shop.write("snippets/pixel.liquid", "<script>gtag('config', 'G-1');</script>\n");
  std::string index = shop.read("templates/index.json");
  // The app block moved from one section to another.
  std::string moved = index;
  moved.replace(moved.find("\"reviews\": { \"type\": \"shopify://apps/reviews/blocks/stars/4d1c2a\", \"settings\": {} }"),
                std::string("\"reviews\": { \"type\": \"shopify://apps/reviews/blocks/stars/4d1c2a\", \"settings\": {} }").size(),
                "");
  // Length 0 makes this a pure insertion; the trailing comma and indent keep the object well
  // formed.
  moved.replace(moved.find("\"cta\":"), 0,
                "\"reviews\": { \"type\": \"shopify://apps/reviews/blocks/stars/4d1c2a\", \"settings\": {} },\n        ");
  const auto before = shop.snapshot();
  struct Case {
    std::string tool;
    Json args;
    std::string start;
  };
  // Only the start of each refusal is compared, because the guard may add detail after it.
  const Case cases[] = {
      {"write_file", {{"path", "layout/checkout.liquid"}, {"content", "x"}}, "layout/checkout.liquid is the store's checkout."},
      {"edit_file", {{"path", "templates/index.json"}, {"old", index}, {"new", moved}}, "templates/index.json: this would change, move, add or remove an app block"},
      {"edit_file", {{"path", "snippets/pixel.liquid"}, {"old", "gtag('config', 'G-1');"}, {"new", ""}}, "snippets/pixel.liquid: this would remove or change tracking code (\"gtag(\")"},
      {"delete_file", {{"path", "snippets/pixel.liquid"}}, "snippets/pixel.liquid: this would remove or change tracking code"},
      {"delete_file", {{"path", "layout/checkout.liquid"}}, "layout/checkout.liquid is the store's checkout."},
  };
  for (const auto& c : cases) {
    Answer a = shop.call(c.tool, c.args);
    EXPECT_FALSE(a.ok) << c.tool;
    EXPECT_TRUE(a.text.starts_with(c.start)) << a.text;
  }
  // No refused call changed anything, neither in the theme nor beside it.
  EXPECT_EQ(shop.snapshot(), before);
}

TEST(WriteThemeFile, AFileThatExistsButCannotBeReadIsLeftAsItIs) {
  Shop shop;
  shop.write("assets/pixel.js", "fbq('init', '1');\n");
  // These files exist but have no permission bits, so the tools can't read them.
  fs::permissions(shop.root / "layout/theme.liquid", fs::perms::none);
  fs::permissions(shop.root / "assets/pixel.js", fs::perms::none);
  // A pipe at a .liquid path: mkfifo returns 0 on success.
  ASSERT_EQ(::mkfifo((shop.root / "snippets/pipe.liquid").c_str(), 0600), 0);
  // The snapshot is taken before the hold, outside the scope where this thread is refused reads.
  const auto before = shop.snapshot();
  auto cant_read = [](std::string_view path) {
    return std::string(path) +
           ": this file can't be read, so there's no telling whether it holds tracking code or an app block. Leave "
           "it as it is.";
  };
  struct Case {
    std::string tool;
    Json args;
    std::string want;
  };
  const Case cases[] = {
      {"write_file", {{"path", "layout/theme.liquid"}, {"content", "<html></html>\n"}}, cant_read("layout/theme.liquid")},
      {"write_file", {{"path", "assets/pixel.js"}, {"content", ""}}, cant_read("assets/pixel.js")},
      {"delete_file", {{"path", "assets/pixel.js"}}, cant_read("assets/pixel.js")},
      // Something that is not a file cannot be read either, and is not replaced by one.
      {"write_file", {{"path", "snippets/pipe.liquid"}, {"content", "x"}}, cant_read("snippets/pipe.liquid")},
  };
  {
    // The cases run only inside the hold's scope. The assertion message shows that held() is false
    // when this thread can't be refused a read, and the test stops in that case.
    PermissionsHold hold;
    ASSERT_TRUE(hold.held()) << "this thread could not be refused a read";
    for (const auto& c : cases) {
      Answer a = shop.call(c.tool, c.args);
      EXPECT_FALSE(a.ok) << c.tool << " " << c.args.dump();
      EXPECT_EQ(a.text, c.want) << c.tool << " " << c.args.dump();
    }
  }
  // The tree is unchanged after the hold ends, including the pipe, which was not replaced by a
  // file.
  EXPECT_EQ(shop.snapshot(), before);
  // A file it can read is still replaced, a new one still created.
  EXPECT_EQ(shop.call("write_file", {{"path", "snippets/icon.liquid"}, {"content", "<svg></svg>\n"}}).text,
            "Replaced snippets/icon.liquid.");
  EXPECT_EQ(shop.call("write_file", {{"path", "snippets/new.liquid"}, {"content", "new\n"}}).text,
            "Created snippets/new.liquid.");
}

TEST(WriteThemeFile, AFileThatIsNotUtf8StillReachesTheGuard) {
  Shop shop;
  // One stray byte must not make a protected file look new or absent.
  shop.write("layout/checkout.liquid", "{{ content_for_header }} \xff\n");
  shop.write("snippets/pixel.liquid", "<script>fbq('init');</script>\xfe\n");
  const auto before = shop.snapshot();
  EXPECT_TRUE(shop.call("delete_file", {{"path", "layout/checkout.liquid"}}).text.starts_with("layout/checkout.liquid is the store's checkout."));
  EXPECT_TRUE(shop.call("write_file", {{"path", "layout/checkout.liquid"}, {"content", ""}}).text.starts_with("layout/checkout.liquid is the store's checkout."));
  // The refusal names the tracking marker found in the old content.
  EXPECT_TRUE(shop.call("write_file", {{"path", "snippets/pixel.liquid"}, {"content", "<script></script>"}}).text.starts_with("snippets/pixel.liquid: this would remove or change tracking code (\"fbq(\")"));
  EXPECT_EQ(shop.snapshot(), before);
}

TEST(EditFile, MatchesAndReplaceAll) {
  Shop shop;
  // The two.liquid and aaa.liquid files test counting. big.css is one byte over the cap. bin.js
  // holds invalid UTF-8. full.css is exactly at the cap and ends in "b".
  shop.write("snippets/t.liquid", "one x two x three x\n");
  shop.write("snippets/two.liquid", "a b a\n");
  shop.write("snippets/aaa.liquid", "aaa");
  shop.write("assets/big.css", std::string(kMaxWriteBytes + 1, ' '));
  shop.write("assets/bin.js", "ok \xff");
  shop.write("assets/full.css", std::string(kMaxWriteBytes - 1, 'c') + "b");
  struct Case {
    Json args;
    std::string want;
    bool ok;
  };
  // The cases run in order on shared files, so later cases see earlier edits. The string "true"
  // does not count as true, so the two matches are refused. In "aaa", the matches of "aa" at
  // offsets 0 and 1 overlap and count once, giving "ba". Changing "b" to "bb" grows full.css to
  // cap + 1 and is refused, while "cb" to "bc" keeps its size. A numeric "old" still gets "missing
  // “path”" first.
  const Case cases[] = {
      {{{"path", "snippets/two.liquid"}, {"old", "a"}, {"new", "c"}, {"replace_all", "true"}},
       "The text appears 2 times in snippets/two.liquid. Include more surrounding lines, or set replace_all.", false},
      {{{"path", "snippets/two.liquid"}, {"old", "a b"}, {"new", "c b"}, {"replace_all", true}},
       "Edited snippets/two.liquid (1 replacement).", true},
      {{{"path", "snippets/t.liquid"}, {"old", " x"}, {"new", " y"}, {"replace_all", true}},
       "Edited snippets/t.liquid (3 replacements).", true},
      {{{"path", "snippets/t.liquid"}, {"old", "zzz"}, {"new", "y"}},
       "The text to replace wasn't found in snippets/t.liquid. Read the file again and copy it exactly.", false},
      {{{"path", "snippets/aaa.liquid"}, {"old", "aa"}, {"new", "b"}}, "Edited snippets/aaa.liquid (1 replacement).", true},
      {{{"path", "assets/big.css"}, {"old", " "}, {"new", "x"}}, "assets/big.css is too large to edit here (over 1 MB).", false},
      {{{"path", "assets/bin.js"}, {"old", "ok"}, {"new", "x"}}, "assets/bin.js doesn't exist or isn't text; read it first", false},
      // A file at the cap may be edited within it, not past it.
      {{{"path", "assets/full.css"}, {"old", "b"}, {"new", "bb"}}, "too large (1048577 bytes, max 1048576)", false},
      {{{"path", "assets/full.css"}, {"old", "cb"}, {"new", "bc"}}, "Edited assets/full.css (1 replacement).", true},
      {{{"path", "snippets/none.liquid"}, {"old", "ok"}, {"new", "x"}}, "snippets/none.liquid doesn't exist or isn't text; read it first", false},
      {{{"path", "snippets/t.liquid"}, {"old", ""}, {"new", "x"}}, "“old” is empty; use write_file to create files", false},
      {{{"path", "snippets/t.liquid"}, {"new", "x"}}, "missing “old”", false},
      {{{"path", "snippets/t.liquid"}, {"old", "x"}}, "missing “new”", false},
      {{{"old", 1}, {"new", "x"}}, "missing “path”", false},
  };
  for (const auto& c : cases) {
    Answer a = shop.call("edit_file", c.args);
    EXPECT_EQ(a.text, c.want) << c.args.dump();
    // Both the text and ok are checked, because some refusals could share text with a success.
    EXPECT_EQ(a.ok, c.ok) << c.args.dump();
  }
  // Final state: every " x" in t.liquid replaced, only the first "a b" in two.liquid, and only the
  // first match in aaa.
  EXPECT_EQ(shop.read("snippets/t.liquid"), "one y two y three y\n");
  EXPECT_EQ(shop.read("snippets/two.liquid"), "c b a\n");
  EXPECT_EQ(shop.read("snippets/aaa.liquid"), "ba");
}

// The size of a replace_all's result is known from the count alone: one past
// the cap is refused before any of it is built, so the call stays small under
// an address-space limit far below the half a gigabyte it would make.
TEST(EditFile, AResultPastTheCapIsRefusedBeforeItIsBuilt) {
  if (!agent_testing::kAddressLimitsWork) GTEST_SKIP() << "address-space limits don't apply under the sanitizers";
  Shop shop;
  shop.write("assets/spaces.css", std::string(500'000, ' '));
  const auto before = shop.snapshot();
  // 500,000 one-byte matches each become 2048 bytes: 500,000 × 2048 = 1,024,000,000, the size
  // named in the expected refusal.
  const Json args = {{"path", "assets/spaces.css"}, {"old", " "}, {"new", std::string(2048, 'x')}, {"replace_all", true}};
  // The death test passes only if the child exits with code 0; the lambda's bool reports whether
  // the refusal text was exact.
  EXPECT_EXIT(agent_testing::exit_under_address_limit(agent_testing::kTestAddressLimit,
                                                      [&] {
                                                        Answer a = shop.call("edit_file", args);
                                                        // The answer goes to stderr so it appears in the
                                                        // death-test output when the check fails; the empty
                                                        // pattern matches any output.
                                                        std::fprintf(stderr, "%s\n", a.text.c_str());
                                                        return !a.ok && a.text == "too large (1024000000 bytes, max 1048576)";
                                                      }),
              ::testing::ExitedWithCode(0), "");
  // The child made no change to the tree either.
  EXPECT_EQ(shop.snapshot(), before);
}

// Finding `old` takes time in step with the file and `old`, not with their
// product: a file of one repeated letter and an `old` of half as many of them
// followed by another letter took seconds of comparisons per search on the way
// to an answer (and a stop is only seen between calls).
TEST(EditFile, FindingTheOldTextTakesNoTimeInTheProductOfTheSizes) {
  Shop shop;
  // half is 262,143 bytes, so one.css is 4 × 262,143 + 1 = 1,048,573 bytes, just under the cap.
  const std::string half(262'143, 'a');
  shop.write("assets/flat.css", std::string(1'000'000, 'a'));
  shop.write("assets/one.css", half + half + "b" + half + half);
  // "old" is half + "b", which matches only where the second half meets the "b". Replacing it
  // leaves half + "x" + half + half.
  const std::string one_after = half + "x" + half + half;
  struct Case {
    Json args;
    std::string want;
  };
  const Case cases[] = {
      {{{"path", "assets/flat.css"}, {"old", std::string(500'000, 'a') + "b"}, {"new", "x"}},
       "The text to replace wasn't found in assets/flat.css. Read the file again and copy it exactly."},
      {{{"path", "assets/one.css"}, {"old", half + "b"}, {"new", "x"}, {"replace_all", true}},
       "Edited assets/one.css (1 replacement)."},
  };
  // Each case runs in a child limited to one second of CPU time, and must exit with code 0 and the
  // exact answer.
  for (const auto& c : cases) {
    EXPECT_EXIT(agent_testing::exit_under_cpu_limit(1,
                                                    [&] {
                                                      Answer a = shop.call("edit_file", c.args);
                                                      std::fprintf(stderr, "%s\n", a.text.substr(0, 200).c_str());
                                                      return a.text == c.want;
                                                    }),
                ::testing::ExitedWithCode(0), "")
        << c.want;
  }
  // The edit the child made.
  EXPECT_TRUE(shop.read("assets/one.css") == one_after);
}

TEST(DeleteFile, OnlyRegularFilesGo) {
  Shop shop;
  // Binary content is deleted too; delete does not require text.
  shop.write("assets/logo.png", "\x89PNG\xff");
  ASSERT_EQ(::mkfifo((shop.root / "snippets/pipe.liquid").c_str(), 0600), 0);
  Answer png = shop.call("delete_file", {{"path", "assets/logo.png"}});
  EXPECT_TRUE(png.ok);
  EXPECT_EQ(png.text, "Deleted assets/logo.png.");
  // A delete reports no changed paths.
  EXPECT_TRUE(png.changed.empty());
  EXPECT_FALSE(fs::exists(shop.root / "assets/logo.png"));

  // The snapshot is taken after the first delete, so the refusals that follow are measured against
  // the tree without logo.png.
  const auto before = shop.snapshot();
  struct Case {
    std::string path;
    std::string want;
  };
  // A second delete of the same file, two folders and a pipe are all refused.
  const Case cases[] = {
      {"assets/logo.png", "assets/logo.png doesn't exist"},
      {"templates", "templates isn't a file; only files can be deleted."},
      {"templates/customers", "templates/customers isn't a file; only files can be deleted."},
      {"snippets/pipe.liquid", "snippets/pipe.liquid isn't a file; only files can be deleted."},
  };
  for (const auto& c : cases) {
    Answer a = shop.call("delete_file", {{"path", c.path}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.want);
  }
  EXPECT_EQ(shop.snapshot(), before);
}

TEST(FileTools, HostileArgumentsChangeNothing) {
  Shop shop;
  // Four links are set up: blocks points at a folder outside the theme, inside at a theme file,
  // outside at the planted file, and dangling at nothing. Each must be refused the same way.
  fs::create_directories(shop.scratch.root() / "elsewhere");
  shop.scratch.write("elsewhere/x.liquid", "PLANTED\n");
  fs::create_directory_symlink(shop.scratch.root() / "elsewhere", shop.root / "blocks");
  fs::create_symlink(shop.root / "snippets/icon.liquid", shop.root / "snippets/inside.liquid");
  fs::create_symlink(shop.scratch.root() / "planted.liquid", shop.root / "snippets/outside.liquid");
  fs::create_symlink(shop.root / "snippets/none.liquid", shop.root / "snippets/dangling.liquid");
  // A dot-folder nested inside a theme folder.
  shop.write("sections/.git/x.liquid", "x");

  // The explicit length 19 keeps the embedded NUL; constructing from the literal alone would stop
  // at it.
  std::string with_nul("sections/a\0b.liquid", 19);
  // 9 + 496 + 7 = 512 characters, which is checked just below.
  std::string long_path = "sections/" + std::string(496, 'a') + ".liquid";
  ASSERT_EQ(long_path.size(), 512u);
  // A single name of 307 characters, over the usual 255-byte file name limit. The OS refuses it
  // with "File name too long", although the path as a whole is shorter than long_path.
  const std::string long_name = "sections/" + std::string(300, 'n') + ".liquid";
  struct Case {
    std::string path;
    std::string want;        // all three tools
    std::string want_write;  // write_file and edit_file, when they differ
  };
  // The path tests run in this order: syntax first (escapes, absolute, backslash, leading dash,
  // colon, doubled or trailing slash, NUL, length), then the theme folder allow-list
  // (case-sensitive), then dot-folders, then any link on the path. Upper-case PNG and names
  // without an extension are refused as unwritable by the writing tools, but delete only reports
  // them missing.
  const Case cases[] = {
      {"../x.liquid", not_theme_path("../x.liquid"), ""},
      {"sections/../../planted.liquid", not_theme_path("sections/../../planted.liquid"), ""},
      {"sections\\..\\x.liquid", not_theme_path("sections\\..\\x.liquid"), ""},
      {"/etc/passwd", not_theme_path("/etc/passwd"), ""},
      {"-x", not_theme_path("-x"), ""},
      {"a:b", not_theme_path("a:b"), ""},
      {"sections//x.liquid", not_theme_path("sections//x.liquid"), ""},
      {"sections/", not_theme_path("sections/"), ""},
      {with_nul, not_theme_path(with_nul), ""},
      {long_path, not_theme_path(long_path), ""},
      {".git/config", kOnlyThemeFolders, ""},
      {"README.md", kOnlyThemeFolders, ""},
      {"SECTIONS/x.liquid", kOnlyThemeFolders, ""},
      {"~/x.liquid", kOnlyThemeFolders, ""},
      {"sections/.git/x.liquid", not_theme_path("sections/.git/x.liquid"), ""},
      {"blocks/x.liquid", through_link("blocks/x.liquid"), ""},
      {"snippets/inside.liquid", through_link("snippets/inside.liquid"), ""},
      {"snippets/outside.liquid", through_link("snippets/outside.liquid"), ""},
      {"snippets/dangling.liquid", through_link("snippets/dangling.liquid"), ""},
      {"assets/logo.PNG", "assets/logo.PNG doesn't exist", cant_write("png")},
      {"snippets/readme", "snippets/readme doesn't exist", cant_write("")},
      {long_name, long_name + " doesn't exist", "File name too long"},
      {"sections/header.liquid/x.liquid", "sections/header.liquid/x.liquid doesn't exist", "Not a directory"},
  };
  // The snapshot is taken after all links exist, so any follow-through would show.
  const auto before = shop.snapshot();
  for (const auto& c : cases) {
    for (const char* tool : {"write_file", "edit_file", "delete_file"}) {
      // Every tool gets all the keys it needs, so each call reaches the path check. A call that
      // did reach the planted file would find "PLANTED" to edit.
      Json args = {{"path", c.path}, {"content", "PLANTED"}, {"old", "PLANTED"}, {"new", "y"}};
      Answer a = shop.call(tool, args);
      std::string want = c.want;
      if (std::string_view(tool) != "delete_file" && !c.want_write.empty()) want = c.want_write;
      // edit_file reads the file before anything else, so the OS errors for a long name or a file
      // used as a folder appear as its generic not-found message.
      if (std::string_view(tool) == "edit_file" && want == "File name too long")
        want = long_name + " doesn't exist or isn't text; read it first";
      if (std::string_view(tool) == "edit_file" && want == "Not a directory")
        want = "sections/header.liquid/x.liquid doesn't exist or isn't text; read it first";
      EXPECT_FALSE(a.ok) << tool << " " << c.path;
      EXPECT_EQ(a.text, want) << tool << " " << c.path;
      // The snapshot is checked after every call, so the failing tool and path are reported.
      EXPECT_EQ(shop.snapshot(), before) << tool << " " << c.path;
    }
  }
  struct ArgCase {
    std::string tool;
    Json args;
    std::string want;
  };
  // A path of the wrong type and arguments that aren't an object both count as missing.
  const ArgCase arg_cases[] = {
      {"write_file", {{"path", 5}, {"content", "x"}}, "missing “path”"},
      {"write_file", {{"path", "snippets/x.liquid"}}, "missing “content”"},
      {"edit_file", {{"path", "snippets/icon.liquid"}, {"new", "x"}}, "missing “old”"},
      {"delete_file", Json::array({"snippets/icon.liquid"}), "missing “path”"},
  };
  for (const auto& c : arg_cases) EXPECT_EQ(shop.call(c.tool, c.args).text, c.want) << c.tool;
  EXPECT_EQ(shop.snapshot(), before);

  // Upper-case extensions of text files are written.
  Answer css = shop.call("write_file", {{"path", "assets/theme.CSS"}, {"content", "a{}"}});
  EXPECT_TRUE(css.ok) << css.text;
  EXPECT_EQ(shop.read("assets/theme.CSS"), "a{}");
}

}  // namespace
}  // namespace quillmark::tools
