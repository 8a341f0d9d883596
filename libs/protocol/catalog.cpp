/*
 * Parses the catalog document and serves the compiled-in copy. parse_catalog reads each section
 * through a Reader, which keeps only the first problem, prefixed with the record's place, and lets
 * later reads go on. Each nested reader's error is passed up to the root, and the root's first
 * error becomes the result. load_catalog parses the embedded text once under call_once and keeps
 * the result for the life of the process.
 */
#include "protocol/catalog.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/json.hpp"
#include "base/text.hpp"

namespace quillmark::catalog {

// The embedded document's bytes and their length; catalog_text views them without copying.
extern const char kCatalogJson[];
extern const std::size_t kCatalogJsonSize;

namespace {

using json::Json;

// Reads a record's members; the first missing or mistyped member stops the read.
class Reader {
 public:
  // A record that is not an object fails here; member and optional_text test is_object again
  // before any lookup.
  Reader(const Json& obj, std::string where) : obj_(obj), where_(std::move(where)) {
    if (!obj_.is_object()) fail("is not an object");
  }
  std::string text(const char* key) {
    auto r = json::get_string(obj_, key);
    if (!r) fail(r.error());
    // After a failure the read goes on with an empty string, so a record with several faults
    // reports only the first.
    return r ? r.value() : std::string();
  }
  std::optional<std::string> optional_text(const char* key) {
    // An absent key gives none without an error, but a present key must still hold a string.
    if (!obj_.is_object() || !obj_.contains(key)) return std::nullopt;
    return text(key);
  }
  bool boolean(const char* key) {
    auto r = json::get_bool(obj_, key);
    if (!r) fail(r.error());
    return r ? r.value() : false;
  }
  const Json& member(const char* key, bool (Json::*is_kind)() const noexcept, const char* kind) {
    // Failing reads return this shared null, so callers can test the kind of what comes back
    // instead of checking the error.
    static const Json kNull;
    if (!obj_.is_object() || !obj_.contains(key)) {
      // E.g. a catalog without "models" records "catalog: missing field `models`".
      fail(std::string("missing field `") + key + "`");
      return kNull;
    }
    const Json& v = obj_.at(key);
    if (!(v.*is_kind)()) {
      fail(std::string("field `") + key + "` is not " + kind);
      return kNull;
    }
    return v;
  }
  std::vector<std::string> texts(const char* key) {
    std::vector<std::string> out;
    const Json& arr = member(key, &Json::is_array, "an array");
    if (!arr.is_array()) return out;
    for (const auto& v : arr) {
      if (!v.is_string()) {
        fail(std::string("field `") + key + "` holds a value that is not a string");
        // Stops at the first element that is not a string and returns the strings read before it.
        return out;
      }
      out.push_back(v.get<std::string>());
    }
    return out;
  }
  void fail(std::string message) {
    // Only the first failure is kept; where_ names the record, such as "models[2]".
    if (!error_) error_ = where_ + ": " + message;
  }
  const std::optional<std::string>& error() const { return error_; }
  // Passes a nested reader's error upward.
  void absorb(const Reader& inner) {
    if (inner.error_ && !error_) error_ = inner.error_;
  }

 private:
  const Json& obj_;
  std::string where_;
  std::optional<std::string> error_;
};

}  // namespace

std::string resolve_model_spec(std::string_view spec, const Catalog& catalog) {
  // E.g. " sonnet > haiku" gives the step "sonnet", and with no ">" the whole spec is trimmed. If
  // sonnet's default effort is "medium", the result is "sonnet@medium", while "opus@high" comes
  // back unchanged.
  std::string step = text::trim(spec.substr(0, spec.find('>')));
  if (step.find('@') != std::string::npos) return step;
  const Model* model = catalog.model(step);
  if (model && model->reasoning) return step + "@" + *model->reasoning;
  return step;
}

const Model* Catalog::model(std::string_view id) const {
  for (const auto& m : models)
    if (m.id == id) return &m;
  return nullptr;
}

bool Catalog::is_effort(std::string_view name) const {
  for (const auto& e : efforts)
    if (e == name) return true;
  return false;
}

Result<Catalog> parse_catalog(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return err(parsed.error());
  const Json& doc = parsed.value();
  Catalog c;
  Reader root(doc, "catalog");

  const Json& models = root.member("models", &Json::is_array, "an array");
  // The is_array test keeps the loop from indexing the null that member returns on failure.
  for (std::size_t i = 0; models.is_array() && i < models.size(); ++i) {
    Reader r(models[i], "models[" + std::to_string(i) + "]");
    Model m;
    m.id = r.text("id");
    m.label = r.text("label");
    m.family = r.text("family");
    m.tier = r.text("tier");
    m.anthropic = r.text("anthropic");
    m.reasoning = r.optional_text("reasoning");
    m.vision = r.boolean("vision");
    m.fallbacks = r.texts("fallbacks");
    root.absorb(r);
    // A faulty record is still appended, but the root error then makes the whole parse fail.
    c.models.push_back(std::move(m));
  }

  c.efforts = root.texts("efforts");

  const Json& levels = root.member("levels", &Json::is_array, "an array");
  for (std::size_t i = 0; levels.is_array() && i < levels.size(); ++i) {
    Reader r(levels[i], "levels[" + std::to_string(i) + "]");
    LevelInfo l;
    l.id = r.text("id");
    l.label = r.text("label");
    l.hint = r.text("hint");
    l.default_spec = r.text("defaultSpec");
    root.absorb(r);
    c.levels.push_back(std::move(l));
  }

  const Json& helpers = root.member("helpers", &Json::is_object, "an object");
  if (helpers.is_object()) {
    Reader r(helpers, "helpers");
    c.helpers.brief = r.text("brief");
    c.helpers.describer = r.text("describer");
    c.helpers.checker = r.text("checker");
    c.helpers.auto_start = r.text("autoStart");
    c.helpers.auto_second = r.text("autoSecond");
    root.absorb(r);
  }

  const Json& retired = root.member("retiredModels", &Json::is_object, "an object");
  if (retired.is_object()) {
    for (auto it = retired.begin(); it != retired.end(); ++it) {
      Reader r(it.value(), "retiredModels." + it.key());
      Retired entry;
      entry.model = r.text("model");
      entry.effort = r.optional_text("effort");
      root.absorb(r);
      // Each entry is keyed by the object's member name, which also labels its errors.
      c.retired_models.emplace(it.key(), std::move(entry));
    }
  }

  const Json& decisions = root.member("decisions", &Json::is_object, "an object");
  if (decisions.is_object()) {
    Reader r(decisions, "decisions");
    c.decisions.id = r.text("id");
    c.decisions.label = r.text("label");
    c.decisions.openrouter = r.text("openrouter");
    root.absorb(r);
  }

  // Only the first error across all sections is reported.
  if (root.error()) return err(*root.error());
  return c;
}

std::string_view catalog_text() { return std::string_view(kCatalogJson, kCatalogJsonSize); }

const Catalog& load_catalog() {
  static std::once_flag once;
  static const Catalog* catalog = nullptr;
  std::call_once(once, [] {
    auto parsed = parse_catalog(catalog_text());
    if (!parsed) {
      std::fprintf(stderr, "[catalog] libs/protocol/catalog.json does not parse: %s\n",
                   parsed.error().c_str());
      std::abort();
    }
    // The catalog is allocated once and never deleted, so the returned reference stays valid for
    // the rest of the process.
    catalog = new Catalog(std::move(parsed).value());
  });
  return *catalog;
}

}  // namespace quillmark::catalog
