#pragma once
// The model catalog: the AI models the platform serves, the reasoning efforts,
// the three AI levels, the model of each side task, retired model ids and the
// decision model. The document is libs/protocol/catalog.json, compiled into the
// program and read by the interface as well; it is parsed once, on first use,
// and shared read-only with every thread.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quillmark::catalog {

struct Model {
  std::string id;         // "sonnet": key in model specs and settings, compared byte for byte
  std::string label;      // "Claude Sonnet 5.5"
  std::string family;
  std::string tier;       // "Fast", "Balanced" or "Best"
  std::string anthropic;  // the model's identifier at Anthropic
  std::optional<std::string> reasoning;  // default effort
  bool vision = false;
  std::vector<std::string> fallbacks;
};

struct LevelInfo {
  std::string id;
  std::string label;
  std::string hint;
  std::string default_spec;  // "defaultSpec" in the document, e.g. "sonnet@medium"
};

struct Helpers {
  std::string brief;
  std::string describer;
  std::string checker;
  std::string auto_start;   // "autoStart"
  std::string auto_second;  // "autoSecond"
};

struct Retired {
  std::string model;                  // the replacing model id
  std::optional<std::string> effort;  // the effort that goes with it
};

struct DecisionModel {
  std::string id;
  std::string label;
  std::string openrouter;
};

struct Catalog {
  std::vector<Model> models;
  std::vector<std::string> efforts;
  std::vector<LevelInfo> levels;
  Helpers helpers;
  std::map<std::string, Retired, std::less<>> retired_models;  // "retiredModels", by key
  DecisionModel decisions;

  // The first model whose id equals `id` exactly, or nullptr.
  const Model* model(std::string_view id) const;
  // Whether `name` is one of `efforts`, exactly.
  bool is_effort(std::string_view name) const;
};

// The compiled-in catalog, parsed on the first call (concurrent first callers
// wait for it). A document that does not parse is a build defect: the process
// stops with a message naming libs/protocol/catalog.json.
const Catalog& load_catalog();

// Parses a catalog document. Keys a record does not list are ignored.
Result<Catalog> parse_catalog(std::string_view text);

// A level's model choice reduced to one step: everything from the
// first ">" dropped and the rest trimmed; a step holding "@" stays as it is;
// a bare model id of `catalog` gains "@" and the model's default effort when
// it has one; anything else stays as it is.
std::string resolve_model_spec(std::string_view spec, const Catalog& catalog = load_catalog());

// The compiled-in document as it stands in libs/protocol/catalog.json.
std::string_view catalog_text();

}  // namespace quillmark::catalog
