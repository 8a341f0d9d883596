#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <thread>

#include "base/json.hpp"
#include "support/records_support.hpp"
#include "workspace/projects.hpp"

using namespace quillmark;
using projects::Project;
using rectest::slurp;
using rectest::spit;

namespace {

Project make(std::string id, std::string path, std::optional<std::string> domain = std::nullopt,
             std::uint64_t at = 1700000000) {
  return Project{std::move(id), "Shop " + path, std::move(path), std::move(domain), at};
}

}  // namespace

TEST(Projects, WritesTheExactFileFormat) {
  rectest::TempFolder dir;
  auto file = dir / "data" / "projects.json";
  ASSERT_TRUE(projects::upsert(file, Project{"p1", "Caf\xC3\xA9 \"Noir\"", "/home/a/noir", "noir.myshopify.com", 1700000001}).ok());
  ASSERT_TRUE(projects::upsert(file, Project{"p2", "Tabs\there", "/home/a/b", std::nullopt, 0}).ok());
  EXPECT_EQ(slurp(file),
            "[\n"
            "  {\n"
            "    \"id\": \"p1\",\n"
            "    \"name\": \"Caf\xC3\xA9 \\\"Noir\\\"\",\n"
            "    \"path\": \"/home/a/noir\",\n"
            "    \"storeDomain\": \"noir.myshopify.com\",\n"
            "    \"createdAt\": 1700000001\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"p2\",\n"
            "    \"name\": \"Tabs\\there\",\n"
            "    \"path\": \"/home/a/b\",\n"
            "    \"storeDomain\": null,\n"
            "    \"createdAt\": 0\n"
            "  }\n"
            "]");
  EXPECT_EQ(projects::to_text({}), "[]");
  auto back = projects::load(file);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].name, "Caf\xC3\xA9 \"Noir\"");
  EXPECT_EQ(back[0].store_domain, "noir.myshopify.com");
  EXPECT_EQ(back[1].store_domain, std::nullopt);
}

TEST(Projects, InvalidFilesLoadAsEmpty) {
  const char* cases[] = {
      "{}",
      "[1]",
      R"([{"id":"a","name":"n","path":"/p"}])",
      R"([{"id":"a","name":"n","path":"/p","createdAt":1.5}])",
      R"([{"id":"a","name":"n","path":"/p","createdAt":-1}])",
      R"([{"id":"a","name":"n","path":"/p","createdAt":18446744073709551616}])",
      R"([{"id":"a","name":"n","path":"/p","createdAt":1,"createdAt":2}])",
      R"([{"id":"a","name":"n","path":"/p","createdAt":1,"storeDomain":5}])",
      R"([{"id":"a","name":"n","path":"/p","createdAt":1}] x)",
      "[{\"id\":\"a\xFF\",\"name\":\"n\",\"path\":\"/p\",\"createdAt\":1}]",
      "",
  };
  rectest::TempFolder dir;
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    spit(dir / "projects.json", text);
    EXPECT_TRUE(projects::load(dir / "projects.json").empty());
  }
  EXPECT_TRUE(projects::load(dir / "missing.json").empty());
}

TEST(Projects, ReadsAnyMemberOrderIgnoresOthersAndDropsThemOnRewrite) {
  rectest::TempFolder dir;
  auto file = dir / "projects.json";
  spit(file, R"( [{"createdAt":5,"extra":{"x":1},"path":"/a","name":"A","id":"a"},
                 {"id":"b","name":"B","path":"/b","storeDomain":null,"createdAt":6}] )");
  auto list = projects::load(file);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (Project{"a", "A", "/a", std::nullopt, 5}));
  ASSERT_TRUE(projects::upsert(file, make("c", "/c")).ok());
  EXPECT_EQ(slurp(file).find("extra"), std::string::npos);
  EXPECT_EQ(projects::load(file).size(), 3u);
}

TEST(Projects, UpsertReplacesByExactPathAndMovesToTheEnd) {
  rectest::TempFolder dir;
  auto file = dir / "projects.json";
  spit(file, projects::to_text({make("a", "/x"), make("b", "/y"), make("c", "/x"), make("d", "/x/")}));
  ASSERT_TRUE(projects::upsert(file, make("a", "/y", "s.myshopify.com")).ok());
  auto list = projects::load(file);
  std::vector<std::string> ids;
  for (auto& p : list) ids.push_back(p.id + "@" + p.path);
  // Both "/y" go; the same id with another path stays; "/x/" differs from "/x".
  EXPECT_EQ(ids, (std::vector<std::string>{"a@/x", "c@/x", "d@/x/", "a@/y"}));
  EXPECT_EQ(list.back().store_domain, "s.myshopify.com");
}

TEST(Projects, UnreadableFileIsKeptAsideBeforeAnUpsert) {
  rectest::TempFolder dir;
  auto file = dir / "projects.json";
  const std::string broken = R"([{"id":"old","name":"Mine","path":"/old","createdAt":1},)";
  spit(file, broken);
  EXPECT_TRUE(projects::load(file).empty());
  EXPECT_TRUE(rectest::names_starting(dir.path(), "projects.json.unreadable-").empty())
      << "reading alone copies nothing";
  ASSERT_TRUE(projects::upsert(file, make("new", "/new")).ok());
  auto kept = rectest::names_starting(dir.path(), "projects.json.unreadable-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(slurp(dir / kept[0]), broken);
  ASSERT_EQ(projects::load(file).size(), 1u);
  // A healthy file is not copied again.
  ASSERT_TRUE(projects::upsert(file, make("n2", "/n2")).ok());
  EXPECT_EQ(rectest::names_starting(dir.path(), "projects.json.unreadable-").size(), 1u);
}

TEST(Projects, UpsertCreatesTheDataFolderAndReportsWriteErrors) {
  rectest::TempFolder dir;
  auto file = dir / "a" / "b" / "projects.json";
  ASSERT_TRUE(projects::upsert(file, make("p", "/p")).ok());
  EXPECT_EQ(projects::load(file).size(), 1u);
  spit(dir / "plain", "x");
  auto blocked = projects::upsert(dir / "plain" / "projects.json", make("p", "/p"));
  ASSERT_FALSE(blocked.ok());
  EXPECT_FALSE(blocked.error().empty());
}

TEST(Projects, ConcurrentUpsertsLoseNothing) {
  rectest::TempFolder dir;
  auto file = dir / "projects.json";
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(projects::upsert(file, make(id, "/p/" + id)).ok());
      }
    });
  for (auto& th : threads) th.join();
  auto list = projects::load(file);
  std::set<std::string> ids;
  for (auto& p : list) ids.insert(p.id);
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(list.size(), ids.size());
  EXPECT_TRUE(rectest::names_starting(dir.path(), ".").empty()) << "no temporary file left";
}

// A process upserting projects is killed at random moments: the file is never
// torn and holds every project whose upsert had returned.
TEST(Projects, KilledWriterNeverTearsTheFileOrLosesAConfirmedProject) {
  rectest::TempFolder dir;
  auto file = dir / "projects.json";
  std::mt19937 rng(12345);
  std::set<std::string> confirmed;
  int next = 0;
  for (int round = 0; round < 12; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int first = next;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      for (int i = first; i < first + 100000; ++i) {
        std::string id = "k" + std::to_string(i);
        if (!projects::upsert(file, make(id, "/k/" + id)).ok()) ::_exit(3);
        std::string line = id + "\n";
        if (::write(fds[1], line.data(), line.size()) < 0) ::_exit(4);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    // The kill lands at a random moment after the writer's first confirmed
    // upsert, however slow a loaded machine makes its start.
    std::string got;
    char buf[4096];
    for (ssize_t r; got.find('\n') == std::string::npos && (r = ::read(fds[0], buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<std::size_t>(r));
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (ssize_t r; (r = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(r));
    ::close(fds[0]);
    for (std::size_t pos = 0, nl; (nl = got.find('\n', pos)) != std::string::npos; pos = nl + 1) {
      confirmed.insert(got.substr(pos, nl - pos));
      ++next;
    }
    next += 1;  // the one that may have been in flight
    if (!std::filesystem::exists(file)) {
      EXPECT_TRUE(confirmed.empty());
      continue;
    }
    auto parsed = projects::from_text(slurp(file));
    ASSERT_TRUE(parsed.ok()) << "torn file after round " << round << ": " << parsed.error();
    std::set<std::string> present;
    for (auto& p : *parsed) present.insert(p.id);
    for (const auto& id : confirmed) ASSERT_TRUE(present.count(id)) << id << " lost in round " << round;
  }
  EXPECT_GT(confirmed.size(), 0u);
}
