/*
 * Tests the built-in model catalog. It checks that the compiled-in text is byte for byte the
 * source JSON file, the exact shipped content, and the cross-references between its parts. It also
 * covers exact model lookup, resolve_model_spec, one shared instance for concurrent first callers,
 * and how parse_catalog treats extra keys and broken documents.
 */
#include "protocol/catalog.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/json.hpp"

namespace quillmark::catalog {
namespace {

TEST(Catalog, CompiledInDocumentIsTheSourceFile) {
  // The file is read in binary mode so that line endings are compared byte for byte with the
  // embedded text.
  std::ifstream in(std::string(QM_SOURCE_ROOT) + "/libs/protocol/catalog.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(catalog_text(), ss.str());
}

TEST(Catalog, ContentAsShipped) {
  const Catalog& c = load_catalog();
  // The later checks index models by position, so the order in the document is part of what is
  // tested.
  ASSERT_EQ(c.models.size(), 3u);
  const char* ids[] = {"haiku", "sonnet", "opus"};
  const char* tiers[] = {"Fast", "Balanced", "Best"};
  const char* labels[] = {"Claude Haiku 5.5", "Claude Sonnet 5.5", "Claude Opus 5.5"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(c.models[i].id, ids[i]);
    EXPECT_EQ(c.models[i].tier, tiers[i]);
    EXPECT_EQ(c.models[i].label, labels[i]);
    EXPECT_EQ(c.models[i].family, "Claude");
    EXPECT_EQ(c.models[i].reasoning, "low");
    EXPECT_TRUE(c.models[i].vision);
  }
  EXPECT_EQ(c.models[1].anthropic, "claude-sonnet-5-5");
  EXPECT_EQ(c.efforts, (std::vector<std::string>{"low", "medium", "high"}));
  ASSERT_EQ(c.levels.size(), 3u);
  EXPECT_EQ(c.levels[0].id, "everyday");
  EXPECT_EQ(c.levels[0].hint, "Quick edits, text and settings");
  EXPECT_EQ(c.levels[0].default_spec, "sonnet@medium");
  EXPECT_EQ(c.levels[1].label, "Detailed");
  EXPECT_EQ(c.levels[1].default_spec, "sonnet@high");
  EXPECT_EQ(c.levels[2].hint, "Redesigns and tricky problems");
  EXPECT_EQ(c.levels[2].default_spec, "opus@medium");
  EXPECT_EQ(c.helpers.brief, "haiku");
  EXPECT_EQ(c.helpers.describer, "haiku");
  EXPECT_EQ(c.helpers.checker, "haiku");
  EXPECT_EQ(c.helpers.auto_start, "haiku");
  EXPECT_EQ(c.helpers.auto_second, "sonnet");
  std::vector<std::string> retired;
  // The expected list is in sorted key order, which is the order the loop yields the retired
  // entries.
  for (const auto& [k, v] : c.retired_models) retired.push_back(k);
  EXPECT_EQ(retired, (std::vector<std::string>{"deepseek-flash", "gemini-flash", "gpt-luna",
                                               "gpt-sol", "opus-low", "opus-medium"}));
  EXPECT_EQ(c.retired_models.at("gpt-sol").model, "sonnet");
  // A retired entry may map to a model without fixing an effort; here the optional is empty.
  EXPECT_FALSE(c.retired_models.at("gpt-sol").effort);
  EXPECT_EQ(c.retired_models.at("opus-medium").model, "opus");
  EXPECT_EQ(c.retired_models.at("opus-medium").effort, "medium");
  EXPECT_EQ(c.retired_models.at("opus-low").effort, "low");
  EXPECT_EQ(c.decisions.id, "jev");
  EXPECT_EQ(c.decisions.label, "Jev 1.14");
  EXPECT_EQ(c.decisions.openrouter, "typesafe/jev-1.14");
}

TEST(Catalog, InvariantsOfTheDocumentHold) {
  const Catalog& c = load_catalog();
  for (const auto& l : c.levels) {
    // Every level's default spec has the form "model@effort". The part before '@' must name a live
    // model, and the part after it must be a listed effort.
    auto at = l.default_spec.find('@');
    ASSERT_NE(at, std::string::npos) << l.id;
    EXPECT_NE(c.model(l.default_spec.substr(0, at)), nullptr) << l.default_spec;
    EXPECT_TRUE(c.is_effort(l.default_spec.substr(at + 1))) << l.default_spec;
  }
  for (const auto* h : {&c.helpers.brief, &c.helpers.describer, &c.helpers.checker,
                        &c.helpers.auto_start, &c.helpers.auto_second})
    EXPECT_NE(c.model(*h), nullptr) << *h;
  for (const auto& m : c.models) {
    for (const auto& f : m.fallbacks) EXPECT_NE(c.model(f), nullptr) << f;
    if (m.reasoning) {
      EXPECT_TRUE(c.is_effort(*m.reasoning));
    }
  }
  // Every retired id must point to a model still in the catalog.
  for (const auto& [k, r] : c.retired_models) EXPECT_NE(c.model(r.model), nullptr) << k;
}

TEST(Catalog, ModelLookupIsExact) {
  const Catalog& c = load_catalog();
  // Lookup matches ids exactly: case differences, retired ids, specs with an effort, the empty
  // string and trailing spaces all miss.
  for (const char* absent : {"Sonnet", "gpt-sol", "sonnet@high", "", "auto", "sonnet "})
    EXPECT_EQ(c.model(absent), nullptr) << absent;
  const Model* opus = c.model("opus");
  ASSERT_NE(opus, nullptr);
  EXPECT_EQ(opus->fallbacks, std::vector<std::string>{"sonnet"});
  EXPECT_EQ(c.model("haiku")->tier, "Fast");
  EXPECT_TRUE(c.is_effort("medium"));
  EXPECT_FALSE(c.is_effort("Medium"));
  EXPECT_FALSE(c.is_effort(""));
}

TEST(Catalog, ResolveModelSpecKeepsOneStep) {
  // A catalog whose "haiku" has no default effort.
  Catalog bare = load_catalog();
  for (auto& m : bare.models)
    if (m.id == "haiku") m.reasoning.reset();
  // Surrounding whitespace is trimmed, and a bare known id gains its default effort ("sonnet" ->
  // "sonnet@low"). An explicit effort is kept, while unknown or wrong-case ids pass through
  // unchanged. For a chain split on '>', only the first step is kept, trimmed, so " sonnet@low >
  // opus@high " -> "sonnet@low" and an empty first step gives "".
  const struct {
    const char* spec;
    const Catalog* catalog;
    const char* resolved;
  } cases[] = {
      {"sonnet", &load_catalog(), "sonnet@low"},
      {"  opus\t", &load_catalog(), "opus@low"},
      {"haiku", &bare, "haiku"},
      {"opus@high", &load_catalog(), "opus@high"},
      {"gpt-unknown", &load_catalog(), "gpt-unknown"},
      {"Sonnet", &load_catalog(), "Sonnet"},
      {" sonnet@low > opus@high ", &load_catalog(), "sonnet@low"},
      {"sonnet>opus@high>haiku", &load_catalog(), "sonnet@low"},
      {"> opus", &load_catalog(), ""},
      {"", &load_catalog(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_model_spec(c.spec, *c.catalog), c.resolved) << c.spec;
  // The built-in levels' own specs are already one step with an effort.
  for (const auto& level : load_catalog().levels) EXPECT_EQ(resolve_model_spec(level.default_spec), level.default_spec);
}

TEST(Catalog, SharedByConcurrentFirstCallers) {
  std::vector<const Catalog*> seen(8);
  std::vector<std::thread> threads;
  // Eight threads make their first call together; all must get the same address, so the catalog is
  // built once and shared.
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = &load_catalog(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(Catalog, ExtraKeysAreIgnored) {
  // Unknown keys are added at the top level and inside every section; parsing must ignore them and
  // keep the known values.
  auto doc = json::parse_strict(catalog_text()).value();
  doc["extra"] = 1;
  doc["models"][0]["extra"] = "x";
  doc["levels"][1]["colour"] = "red";
  doc["helpers"]["other"] = "opus";
  doc["retiredModels"]["gpt-sol"]["note"] = true;
  doc["decisions"]["price"] = 3;
  auto c = parse_catalog(json::compact(doc));
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->models[0].id, "haiku");
  EXPECT_EQ(c->levels[1].id, "detailed");
  EXPECT_EQ(c->retired_models.at("gpt-sol").model, "sonnet");
}

TEST(Catalog, BrokenDocumentsAreRefusedWithTheirReason) {
  auto doc = json::parse_strict(catalog_text()).value();
  struct Case {
    const char* what;
    json::Json doc;
    const char* needle;
  };
  std::vector<Case> cases;
  // Each case breaks one required member, and the error must name its path, such as "models[1]" or
  // "retiredModels.opus-low".
  auto no_vision = doc;
  no_vision["models"][1].erase("vision");
  cases.push_back({"missing vision", no_vision, "models[1]"});
  auto bad_effort = doc;
  bad_effort["retiredModels"]["opus-low"]["effort"] = 3;
  cases.push_back({"effort not text", bad_effort, "retiredModels.opus-low"});
  auto no_helpers = doc;
  no_helpers.erase("helpers");
  cases.push_back({"no helpers", no_helpers, "helpers"});
  // reasoning is optional, so removing it still parses, with the optional left empty (checked
  // after the loop).
  auto no_reasoning = doc;
  no_reasoning["models"][0].erase("reasoning");
  for (const auto& c : cases) {
    auto r = parse_catalog(json::compact(c.doc));
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_NE(r.error().find(c.needle), std::string::npos) << c.what << ": " << r.error();
  }
  auto optional_ok = parse_catalog(json::compact(no_reasoning));
  ASSERT_TRUE(optional_ok.ok());
  EXPECT_FALSE(optional_ok->models[0].reasoning);
  // Malformed JSON is refused too.
  EXPECT_FALSE(parse_catalog("{").ok());
}

}  // namespace
}  // namespace quillmark::catalog
