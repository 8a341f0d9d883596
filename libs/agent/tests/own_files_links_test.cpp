// The program's own files in a project (.quillmark/* and AGENTS.md) never
// lead outside it: a theme that arrives with links in place of them (or of
// the .quillmark folder) has them read as missing and never written through,
// over a whole turn with the real tools and every other reader and writer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../../../tests/fakes/fake_host.hpp"
#include "../../../tests/fakes/recording_sink.hpp"
#include "../../../tests/fakes/storefront.hpp"
#include "agent/checks/glance.hpp"
#include "agent/planning/plan.hpp"
#include "agent/tools/stock_and_docs.hpp"
#include "agent/tools/theme_tools.hpp"
#include "agent/turn/run.hpp"
#include "base/clock.hpp"
#include "support/files.hpp"
#include "support/theme_repo.hpp"
#include "theme/problems.hpp"
#include "workspace/notes.hpp"
#include "workspace/store_profile.hpp"

namespace quillmark::turn {
namespace {

namespace stdfs = std::filesystem;
using fakes::FakeHost;
using nlohmann::json;
using Reply = FakeHost::ChatReply;

// Every outside file holds this; no model request may.
constexpr const char* kSecret = "OUTSIDE-SECRET-7f3c";

// The real tools; the checks after an answer all pass.
class RealTools : public agent::ThemeTools {
 public:
  std::optional<std::string> run_after_answer(agent::RequestState&, std::uint64_t) override { return std::nullopt; }
};

// The files of the program's own, each with outside content that would reach
// the model or be changed if the link were followed.
std::map<std::string, std::string> outside_files() {
  const std::string s = kSecret;
  return {
      {"brief.md", "Brand brief " + s + "\n"},
      {"notes.json",
       json::array({{{"id", "n1"}, {"text", "Note " + s}, {"kind", "brand"}, {"by", "you"}, {"at", 1}}}).dump()},
      {"requests.jsonl", "{\"secret\":\"" + s + "\"}\n"},
      {"plan.json", json::array({{{"id", "p1"}, {"part", "Part " + s}, {"approach", ""}, {"doneWhen", "x"},
                                  {"status", "open"}, {"note", ""}}})
                        .dump()},
      {"images.json", json::array({{{"id", s}}}).dump()},
      {"glance.jsonl", "{\"verdict\":\"" + s + "\"}\n"},
      {"store-profile.json",
       json{{"fetched_at", 4'000'000'000ULL}, {"name", "Shop " + s}, {"currency", "EUR"}, {"description", ""},
            {"product_count", 0}, {"product_types", json::array()}, {"price_min", nullptr}, {"price_max", nullptr},
            {"products", json::array()}, {"collections", json::array()}}
           .dump()},
      {"known-problems.json", json::array({{{"path", "sections/" + s + ".liquid"}, {"check", s}, {"message", s}}}).dump()},
  };
}

// Every entry under `dir` (links not followed): its path, kind and bytes.
std::map<std::string, std::string> snapshot(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(dir); it != stdfs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(dir).string();
    if (it->is_symlink()) out[rel] = "link " + stdfs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "folder";
    else out[rel] = agent_testing::slurp(it->path());
  }
  return out;
}

struct LinkCase {
  std::string link;    // the project entry that is a link
  std::string target;  // what it points at: a file name of the outside folder, or "" for the folder itself
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.link << " -> " << c.target; }

class OwnFilesLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(OwnFilesLinks, AreReadAsMissingAndNeverWrittenThrough) {
  const LinkCase& c = GetParam();
  agent_testing::ThemeRepo repo;
  const stdfs::path outside = repo.outside() / "outside";
  for (const auto& [name, text] : outside_files()) agent_testing::put(outside / name, text);
  agent_testing::put(outside / "AGENTS.md", std::string("## Guide ") + kSecret + "\n");
  agent_testing::put(outside / "unlisted.json", std::string("not a list ") + kSecret);
  const stdfs::path link = repo.dir / c.link;
  stdfs::create_directories(link.parent_path());
  stdfs::remove_all(link);
  stdfs::create_symlink(c.target.empty() ? outside : outside / c.target, link);
  const auto before = snapshot(outside);
  const std::string link_target = stdfs::read_symlink(link).string();

  // A turn: remember a note, edit the header, answer; its record is logged.
  FakeHost host;
  RealTools tools;
  fakes::RecordingSink events{host.approvals};
  ManualClock clock;
  TurnInputs inputs;
  inputs.project_id = "shop-1";
  inputs.project_folder = repo.dir;
  inputs.model_spec = "sonnet@high";
  inputs.message = "Fix this Theme Check error in the header";
  inputs.host = &host;
  inputs.tools = &tools;
  inputs.sink = events.sink();
  inputs.interrupt = host.interrupt_flag;
  inputs.clock = &clock;
  host.queue_chat(Reply::tool_calls({{{"id", "c1"}, {"name", "remember"},
                                      {"arguments", {{"note", "The shop prefers calm colours"}, {"kind", "brand"}}}}}));
  host.queue_chat(Reply::tool_calls({{{"id", "c2"}, {"name", "edit_file"},
                                      {"arguments", {{"path", "sections/header.liquid"},
                                                     {"old", "<header class=\"header\">"},
                                                     {"new", "<header class=\"header header--sticky\">"}}}}}));
  host.queue_chat(Reply::assistant("The header now stays at the top while shoppers scroll."));
  std::vector<json> conversation;
  run(inputs, conversation);
  EXPECT_NE(agent_testing::slurp(repo.dir / "sections/header.liquid").find("header--sticky"), std::string::npos);

  // Every other reader and writer of the program's own files.
  planning::plan::save({{"p1", "Sticky header", "", "It stays on top", "open", ""}}, repo.dir);
  const auto plan = planning::plan::load(repo.dir);
  stock::record_use(repo.dir, {"ph1", "https://pixabay.com/a.jpg", "", 10, 10, "Ann", "", "pixabay"}, 1'700'000'000);
  glance::log(repo.dir, Brief{"Sticky header", "", {"It stays on top"}, {}}, "shot", {"looks right", {}}, std::nullopt,
              1'700'000'000);
  const stdfs::path store_root = repo.outside() / "storefront";
  agent_testing::put(store_root / "products.json", R"({"products": []})");
  {
    fakes::Storefront store({"--root", store_root.string()});
    store_profile::refresh(repo.dir, {store.base()}, 1'700'000'000);
  }
  const auto profile = store_profile::load(repo.dir);
  const auto known = theme::problems::load_known_problems(repo.dir);
  const notes::StoreNotes store_notes = notes::load(repo.dir);
  (void)notes::save(repo.dir, {{"n2", "Calm colours", "brand", "you", 2}});

  // The outside stays byte for byte as it was; the link stays as it was.
  EXPECT_EQ(snapshot(outside), before);
  EXPECT_TRUE(stdfs::is_symlink(link));
  if (stdfs::is_symlink(link)) EXPECT_EQ(stdfs::read_symlink(link).string(), link_target);

  // Nothing of the outside reached a model request or a reader.
  const auto bodies = host.chat_bodies();
  ASSERT_FALSE(bodies.empty());
  for (const auto& body : bodies) EXPECT_EQ(body.dump().find(kSecret), std::string::npos) << body.dump().substr(0, 4000);
  if (plan) EXPECT_EQ(planning::plan::serialize(*plan).find(kSecret), std::string::npos);
  if (profile) EXPECT_EQ(profile->name.find(kSecret), std::string::npos);
  for (const auto& k : known) EXPECT_EQ(k.check.find(kSecret), std::string::npos);
  EXPECT_EQ(store_notes.brief.find(kSecret), std::string::npos);
  for (const auto& n : store_notes.notes) EXPECT_EQ(n.text.find(kSecret), std::string::npos);

  // A linked notes file is never kept aside as unreadable inside the project.
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(repo.dir, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec))
    EXPECT_EQ(it->path().filename().string().find(".unreadable-"), std::string::npos) << it->path();

  // A refused write of the notes says why.
  if (c.link == ".quillmark" || c.link == ".quillmark/notes.json") {
    bool said = false;
    for (const auto& m : conversation)
      if (m.value("role", "") == "tool" && m.value("tool_call_id", "") == "c1")
        said = m["content"].get<std::string>().find("is a link") != std::string::npos;
    EXPECT_TRUE(said) << json(conversation).dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachFile, OwnFilesLinks,
    ::testing::Values(LinkCase{".quillmark", ""}, LinkCase{".quillmark/brief.md", "brief.md"},
                      LinkCase{".quillmark/notes.json", "notes.json"},
                      LinkCase{".quillmark/notes.json", "unlisted.json"},
                      LinkCase{".quillmark/requests.jsonl", "requests.jsonl"},
                      LinkCase{".quillmark/plan.json", "plan.json"}, LinkCase{".quillmark/images.json", "images.json"},
                      LinkCase{".quillmark/glance.jsonl", "glance.jsonl"},
                      LinkCase{".quillmark/store-profile.json", "store-profile.json"},
                      LinkCase{".quillmark/known-problems.json", "known-problems.json"},
                      LinkCase{"AGENTS.md", "AGENTS.md"}),
    [](const ::testing::TestParamInfo<LinkCase>& info) {
      std::string name = info.param.link + "_" + info.param.target;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
}  // namespace quillmark::turn
