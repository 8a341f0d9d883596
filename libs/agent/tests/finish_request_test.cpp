/*
 * Tests finish_request, which closes a request. It appends one JSON line to
 * .quillmark/requests.jsonl in the project folder, sends a done event through the state's sink,
 * and lists that log in .git/info/exclude. It also deletes an installed library section that no
 * page names. The fixture makes a fresh temporary root, collects events as text, and drives time
 * with a manual clock, so timestamps and durations are exact. A last test checks that
 * read_agents_md accepts only a real regular AGENTS.md.
 */
#include "agent/turn/finish_request.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/tools/agents_md.hpp"

namespace quillmark::turn {
namespace {

namespace stdfs = std::filesystem;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so log_lines
// then returns no lines.
std::string slurp(const stdfs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void put(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  // Truncates, so each put replaces the whole file. Parent folders are made first so nested paths
  // like .git/info/exclude work.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

class FinishRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so templ names the created folder afterwards.
    std::string templ = (stdfs::temp_directory_path() / "qm-finish-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root_ = templ;
    state.project_folder = root_ / "project";
    stdfs::create_directories(state.project_folder);
    state.sink = [this](const TurnEvent& e) { events.push_back(e.to_text()); };
    state.model = "sonnet@high";
    // Start time comes from the manual clock, so durationMs is exactly how far the clock was
    // advanced: 0 if never.
    state.started = clock.steady_now();
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::remove_all(root_, ec);
  }
  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    std::istringstream in(slurp(state.project_folder / ".quillmark/requests.jsonl"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  stdfs::path root_;
  // Starts at 1'800'000'000'000 ms. After advancing 4321 ms, "at" is 1800000004, the seconds with
  // the fraction dropped.
  ManualClock clock{1'800'000'000'000ULL};
  agent::RequestState state;
  std::vector<std::string> events;
};

// Only id and status vary; the part counts in the record come from the statuses alone.
planning::PlanItem item(const char* id, const char* status) { return {id, "part", "", "", status, ""}; }

TEST_F(FinishRequest, WritesOneRecordPerRequestAndTheDoneEvent) {
  state.limits.big = true;
  state.changed_files = {"sections/a.liquid", "templates/index.json"};
  // Logged as themeCheck 2, page 1, plan 3, which shows the order of the three rounds.
  state.fix_rounds = {2, 1, 3};
  state.looked = true;
  state.failed_services = {"search_docs", "find_image"};
  state.plan = std::vector<planning::PlanItem>{item("p1", "done"), item("p2", "blocked"), item("p3", "done"),
                                               item("p4", "open")};
  clock.advance(std::chrono::milliseconds(4321));
  // The record keeps the model without its "@high" suffix, sorts refusedTools, and counts 4 parts,
  // 2 done and 1 blocked.
  finish_request(state, "Paused after 200 steps.", 200, clock);

  // With no plan the three part counts are null. The clock is not advanced again, so both records
  // share "at" and both events report 4321 ms.
  state.plan.reset();
  state.limits.big = false;
  state.looked = false;
  state.model = "haiku";
  state.failed_services.clear();
  state.changed_files.clear();
  state.fix_rounds = {};
  finish_request(state, "Done: the header is sticky.", 3, clock);

  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                R"({"at":1800000004,"big":true,"changed":2,"fixRounds":{"page":1,"plan":3,"themeCheck":2},)"
                R"("looked":true,"model":"sonnet","parts":4,"partsBlocked":1,"partsDone":2,"paused":true,)"
                R"("refusedTools":["find_image","search_docs"],"steps":200})",
                R"({"at":1800000004,"big":false,"changed":0,"fixRounds":{"page":0,"plan":0,"themeCheck":0},)"
                R"("looked":false,"model":"haiku","parts":null,"partsBlocked":null,"partsDone":null,)"
                R"("paused":false,"refusedTools":[],"steps":3})",
            }));
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"({"type":"done","ok":true,"text":"Paused after 200 steps.","durationMs":4321,"turns":200})",
                        R"({"type":"done","ok":true,"text":"Done: the header is sticky.","durationMs":4321,"turns":3})",
                    }));
  // No .git: no exclude file is made.
  EXPECT_FALSE(stdfs::exists(state.project_folder / ".git"));
}

TEST_F(FinishRequest, LogIsCreatedWithTheUsualModeLessTheUmask) {
  // Umask 027 clears group write and all other bits, so the log ends up 0640.
  const mode_t old = ::umask(027);
  finish_request(state, "ok", 1, clock);
  ::umask(old);
  const auto perms = stdfs::status(state.project_folder / ".quillmark/requests.jsonl").permissions();
  EXPECT_EQ(perms, stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read);
}

TEST_F(FinishRequest, ExcludeLineAppendedOnceKeepingTheOwnLines) {
  const auto exclude = state.project_folder / ".git/info/exclude";
  put(exclude, "# mine\n*.log");
  finish_request(state, "ok", 1, clock);
  finish_request(state, "ok", 1, clock);
  // The missing final newline is added before the appended line. The second call finds the line
  // and appends nothing.
  EXPECT_EQ(slurp(exclude), "# mine\n*.log\n.quillmark/requests.jsonl\n");

  // A line that says so with spaces around it counts; a missing info folder is made.
  put(exclude, "  .quillmark/requests.jsonl  \n");
  // The existing line matches once surrounding spaces are ignored, so the file is left as it was.
  exclude_request_log(state.project_folder);
  EXPECT_EQ(slurp(exclude), "  .quillmark/requests.jsonl  \n");
  stdfs::remove_all(state.project_folder / ".git/info");
  // The info folder is recreated, and the file holds only the log line.
  exclude_request_log(state.project_folder);
  EXPECT_EQ(slurp(exclude), ".quillmark/requests.jsonl\n");
  // Only the two finish_request calls wrote records; exclude_request_log writes none.
  EXPECT_EQ(log_lines().size(), 2u);
}

TEST_F(FinishRequest, LibrarySectionKeptOnlyWhenAPageNamesItsType) {
  const auto section = state.project_folder / "sections/qm-usp-icons.liquid";
  state.library_section = agent::InstalledSection{"sections/qm-usp-icons.liquid", "qm-usp-icons"};
  put(section, "{% schema %}{}{% endschema %}");
  // The section survives because a JSON template holds its type as an exact quoted string.
  put(state.project_folder / "templates/index.json", R"({"sections":{"a":{"type":"qm-usp-icons"}}})");
  finish_request(state, "ok", 1, clock);
  EXPECT_TRUE(stdfs::exists(section));

  // Named only without quotes, in a subfolder, or in a non-JSON file: removed.
  put(state.project_folder / "templates/index.json", R"({"sections":{"a":{"type":"qm-usp-icons-2"}}})");
  put(state.project_folder / "templates/customers/account.json", R"({"t":"qm-usp-icons"})");
  put(state.project_folder / "sections/header.liquid", R"("qm-usp-icons")");
  finish_request(state, "ok", 1, clock);
  EXPECT_FALSE(stdfs::exists(section));

  // A section group naming it keeps it.
  put(section, "x");
  // A JSON section group directly in sections also counts as naming the type.
  put(state.project_folder / "sections/footer-group.json", R"({"type": "qm-usp-icons"})");
  finish_request(state, "ok", 1, clock);
  EXPECT_TRUE(stdfs::exists(section));
}

TEST_F(FinishRequest, DoneIsSentWhenNothingCanBeWritten) {
  // .quillmark is a file: neither the folder nor the log can be made.
  put(state.project_folder / ".quillmark", "not a folder");
  finish_request(state, "ok", 5, clock);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], R"({"type":"done","ok":true,"text":"ok","durationMs":0,"turns":5})");

  // A project folder removed during the turn is not made again.
  state.project_folder = root_ / "gone";
  // A missing project folder is neither recreated nor logged to, but done is still sent.
  finish_request(state, "ok", 1, clock);
  EXPECT_FALSE(stdfs::exists(root_ / "gone"));
  EXPECT_EQ(events.size(), 2u);
}

TEST(AgentsMd, OnlyARegularFileItself) {
  std::string templ = (stdfs::temp_directory_path() / "qm-agents-XXXXXX").string();
  ASSERT_NE(::mkdtemp(templ.data()), nullptr);
  const stdfs::path dir = templ;
  EXPECT_FALSE(tools::read_agents_md(dir));
  put(dir / "elsewhere.md", "# guide");
  // Refused even though the link's target is a regular file.
  stdfs::create_symlink(dir / "elsewhere.md", dir / "AGENTS.md");
  EXPECT_FALSE(tools::read_agents_md(dir));
  stdfs::remove(dir / "AGENTS.md");
  stdfs::create_directory(dir / "AGENTS.md");
  EXPECT_FALSE(tools::read_agents_md(dir));
  stdfs::remove(dir / "AGENTS.md");
  put(dir / "AGENTS.md", "# guide");
  EXPECT_EQ(tools::read_agents_md(dir), dir / "AGENTS.md");
  stdfs::remove_all(dir);
}

}  // namespace
}  // namespace quillmark::turn
