/*
 * Converts deploy records to and from their JSON form and maintains the ledger file. from_text
 * rejects the whole text at the first faulty record. load_deploys reads the file and never fails,
 * while record_deploy does its read, keep-aside and atomic write while holding the path's mutex.
 * last_live_deploy relies on the newest-first order that record_deploy keeps. DeployLedger is a
 * std::map, so projects are written sorted by id.
 */
#include "shopify/deploy_records.hpp"

#include <mutex>

#include "base/atomic_file.hpp"
#include "workspace/records.hpp"

namespace quillmark::deploy {

namespace {
// The order must match the Destination enumerators: destination_word indexes by enum value and
// destination_from_word casts the index back, so "live" is index 2, which is Live. The loop bound
// 4 is this table's size.
constexpr std::string_view kWords[] = {"unpublished", "share", "live", "existing"};
}  // namespace

std::string_view destination_word(Destination d) { return kWords[static_cast<int>(d)]; }

std::optional<Destination> destination_from_word(std::string_view word) {
  for (int i = 0; i < 4; ++i)
    if (kWords[i] == word) return static_cast<Destination>(i);
  return std::nullopt;
}

json::OrderedJson DeployRecord::to_json() const {
  json::OrderedJson o = json::OrderedJson::object();
  o["destination"] = std::string(destination_word(destination));
  o["themeId"] = theme_id;
  o["themeName"] = theme_name;
  o["sha"] = sha;
  o["at"] = at;
  return o;
}

// Members are checked in written order and the first failure is returned; members beyond these
// five are not checked.
Result<DeployRecord> DeployRecord::from_json(const json::Json& v) {
  if (!v.is_object()) return err("a deploy record is not an object");
  auto word = json::get_string(v, "destination");
  if (!word) return err(word.error());
  auto dest = destination_from_word(*word);
  if (!dest) return err("unknown destination `" + *word + "`");
  auto id = json::get_u64(v, "themeId");
  if (!id) return err(id.error());
  auto name = json::get_string(v, "themeName");
  if (!name) return err(name.error());
  auto sha = json::get_string(v, "sha");
  if (!sha) return err(sha.error());
  auto at = json::get_u64(v, "at");
  if (!at) return err(at.error());
  return DeployRecord{*dest, *id, std::move(*name), std::move(*sha), *at};
}

std::string to_text(const DeployLedger& ledger) {
  json::OrderedJson root = json::OrderedJson::object();
  for (const auto& [project, records] : ledger) {
    json::OrderedJson list = json::OrderedJson::array();
    for (const auto& r : records) list.push_back(r.to_json());
    root[project] = std::move(list);
  }
  return json::pretty(root);
}

Result<DeployLedger> from_text(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return err(parsed.error());
  if (!parsed->is_object()) return err("deploys.json is not an object");
  DeployLedger ledger;
  for (const auto& [project, list] : parsed->items()) {
    if (!list.is_array()) return err("the deploys of " + project + " are not a list");
    // The project's entry is created before its items are read, so an empty list still gives the
    // project an empty vector.
    auto& out = ledger[project];
    for (const auto& item : list) {
      auto r = DeployRecord::from_json(item);
      if (!r) return err(r.error());
      out.push_back(std::move(*r));
    }
  }
  return ledger;
}

DeployLedger load_deploys(const std::filesystem::path& path) {
  // The unreadable flag is discarded, so a damaged file simply reads as whatever ledger
  // read_record returns with it.
  return records::read_record<DeployLedger>(path, from_text).value;
}

Status record_deploy(const std::filesystem::path& path, std::string_view project_id, DeployRecord record) {
  // The mutex for this path is held across the read, the keep-aside and the write, so two calls in
  // this process cannot drop each other's record.
  std::lock_guard<std::mutex> guard(fs::lock_for(path));
  auto [ledger, unreadable] = records::read_record<DeployLedger>(path, from_text);
  if (unreadable) {
    std::error_code ec;
    // An unreadable result for a missing file skips the copy; a failed copy returns before
    // anything is written.
    if (std::filesystem::exists(path, ec)) {
      auto kept = fs::keep_aside(path);
      if (!kept) return err(kept.error());
    }
  }
  auto& list = ledger[std::string(project_id)];
  // Inserting at the front keeps the list newest first; resize then drops the oldest, so the 51st
  // entry is removed.
  list.insert(list.begin(), std::move(record));
  if (list.size() > kMaxDeploysPerProject) list.resize(kMaxDeploysPerProject);
  return fs::write_atomic(path, to_text(ledger));
}

std::optional<DeployRecord> last_live_deploy(const DeployLedger& ledger, std::string_view project_id) {
  auto it = ledger.find(std::string(project_id));
  if (it == ledger.end()) return std::nullopt;
  // Lists are newest first, so the first Live record found is the newest one.
  for (const auto& r : it->second)
    if (r.destination == Destination::Live) return r;
  return std::nullopt;
}

}  // namespace quillmark::deploy
