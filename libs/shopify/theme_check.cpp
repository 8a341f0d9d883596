/*
 * Runs Theme Check through the Shopify CLI on a theme folder and turns its JSON report into a
 * ThemeCheckReport, reusing earlier results while the folder is unchanged. run first fingerprints
 * the folder's file list (relative path, size and modification time). A Cache entry with the same
 * fingerprint supplies the parsed offenses without calling the CLI, and a report kept beside them
 * is returned whole while the known-problems file's stamp is unchanged. On a miss, the CLI's
 * offenses get excerpts from files inside the project, are saved with store, and then go through
 * check_theme_settings, which adds setting-value errors, marks errors listed as known and counts
 * everything. store_report can only attach a report to an entry that store created with the same
 * fingerprint.
 */
#include "shopify/theme_check.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <tuple>

#include "base/executor.hpp"
#include "base/text.hpp"
#include "shopify/cli.hpp"
#include "theme/theme_files.hpp"
#include "theme/value_check.hpp"
#include "workspace/git.hpp"

namespace quillmark::theme_check {

namespace stdfs = std::filesystem;
using theme::problems::Severity;

// Keys are written offenses first and filesChecked last; ordered_json keeps that insertion order.
nlohmann::ordered_json ThemeCheckReport::serialize() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& o : offenses) list.push_back(theme::problems::to_json(o));
  j["offenses"] = std::move(list);
  j["errors"] = errors;
  j["knownErrors"] = known_errors;
  j["warnings"] = warnings;
  j["suggestions"] = suggestions;
  j["filesChecked"] = files_checked;
  return j;
}

// A fingerprint of 0 is treated as no fingerprint and never matches; a hit returns a copy of the
// stored offenses.
std::optional<std::vector<ThemeCheckOffense>> Cache::lookup(const stdfs::path& folder,
                                                            std::uint64_t fingerprint) const {
  if (fingerprint == 0) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(folder);
  if (it == entries_.end() || it->second.fingerprint != fingerprint) return std::nullopt;
  return it->second.problems;
}

// Replaces the whole entry, so any report and stamp kept for older offenses are dropped; it writes
// even for fingerprint 0, but lookup never returns such an entry.
void Cache::store(const stdfs::path& folder, std::uint64_t fingerprint, std::vector<ThemeCheckOffense> problems) {
  std::lock_guard lock(mutex_);
  entries_[folder] = Entry{fingerprint, std::move(problems)};
}

// Needs the same fingerprint, a kept report and an identical known-problems stamp; any difference
// sends run back to check_theme_settings on the cached offenses.
std::optional<ThemeCheckReport> Cache::lookup_report(const stdfs::path& folder, std::uint64_t fingerprint,
                                                     const std::string& known_stamp) const {
  if (fingerprint == 0) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(folder);
  if (it == entries_.end() || it->second.fingerprint != fingerprint || !it->second.report ||
      it->second.known_stamp != known_stamp)
    return std::nullopt;
  return it->second.report;
}

// Attaches only to an existing entry with the same fingerprint; if a store replaced the entry in
// between, the report is dropped rather than paired with offenses it wasn't built from.
void Cache::store_report(const stdfs::path& folder, std::uint64_t fingerprint, std::string known_stamp,
                         ThemeCheckReport report) {
  if (fingerprint == 0) return;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(folder);
  if (it == entries_.end() || it->second.fingerprint != fingerprint) return;
  it->second.report = std::move(report);
  it->second.known_stamp = std::move(known_stamp);
}

// Moves the entry to the new key, overwriting any entry already there; does nothing when from has
// no entry.
void Cache::rename_folder(const stdfs::path& from, const stdfs::path& to) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(from);
  if (it == entries_.end()) return;
  Entry entry = std::move(it->second);
  entries_.erase(it);
  entries_[to] = std::move(entry);
}

std::size_t Cache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// Created on first use and never destroyed, so it stays valid for code that runs during static
// destruction.
Cache& CACHE() {
  static Cache& cache = *new Cache;
  return cache;
}

// ---- fingerprint ---------------------------------------------------------------

namespace {

// One non-folder entry: its path relative to the fingerprinted folder with "/" separators, its
// size in bytes and its modification time in nanoseconds.
struct FileRecord {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t time = 0;
};

// FNV-1a over the fields, each length-prefixed so that no two lists collide
// by shifting bytes between fields.
class Hasher {
 public:
  void bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
      h_ ^= p[i];
      // The 64-bit FNV prime; h_ starts at the FNV offset basis.
      h_ *= 0x100000001b3ull;
    }
  }
  // Hashes the value's bytes in the machine's own byte order.
  void u64(std::uint64_t v) { bytes(&v, sizeof v); }
  void text(std::string_view s) {
    u64(s.size());
    bytes(s.data(), s.size());
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 0xcbf29ce484222325ull;
};

}  // namespace

// Walks the folder with an explicit stack and skips node_modules, .quillmark and .git only at the
// top. lstat keeps links from being followed, so a link to a folder is recorded like a file and
// not entered. Folders give no record of their own, so an empty folder changes nothing, and a
// folder that can't be listed just ends its listing. Sorting makes the value independent of
// listing order, and the record count is hashed first.
std::uint64_t fingerprint(const stdfs::path& folder) {
  std::vector<FileRecord> records;
  std::vector<std::pair<stdfs::path, std::string>> stack{{folder, ""}};
  while (!stack.empty()) {
    auto [dir, relative] = std::move(stack.back());
    stack.pop_back();
    // relative is empty only for the starting folder, which is where the skip list applies.
    const bool top = relative.empty();
    std::error_code ec;
    stdfs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::string name = text::sanitize_utf8(it->path().filename().native());
      if (top && (name == "node_modules" || name == ".quillmark" || name == ".git")) continue;
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      std::string path = top ? name : relative + "/" + name;
      if (S_ISDIR(st.st_mode)) {
        stack.emplace_back(it->path(), std::move(path));
        continue;
      }
      std::uint64_t time = 0;
      // A modification time before 1970 is recorded as 0; 10 s and 5 ns give 10'000'000'005.
      if (st.st_mtim.tv_sec >= 0)
        time = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull +
               static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
      records.push_back({std::move(path), static_cast<std::uint64_t>(st.st_size), time});
    }
  }
  std::sort(records.begin(), records.end(), [](const FileRecord& a, const FileRecord& b) {
    return std::tie(a.path, a.size, a.time) < std::tie(b.path, b.size, b.time);
  });
  Hasher h;
  h.u64(records.size());
  for (const auto& r : records) {
    h.text(r.path);
    h.u64(r.size);
    h.u64(r.time);
  }
  return h.value();
}

// ---- the run ---------------------------------------------------------------------

namespace {

// Splits on '\n', trims each piece and keeps the last non-empty one: "  Error: x \n\n" gives
// "Error: x"; empty or all-blank text gives an empty string.
std::string last_non_empty_line(std::string_view text) {
  std::string found;
  std::size_t start = 0;
  // start can equal text.size() after a trailing '\n', which yields one last empty piece that is
  // ignored.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string line = text::trim(text.substr(start, nl == std::string_view::npos ? std::string_view::npos
                                                                                   : nl - start));
    if (!line.empty()) found = std::move(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return found;
}

// Excerpts come only from files inside the project reached through no link,
// so that no line of a file elsewhere reaches the report.
void add_excerpts(const stdfs::path& folder, std::vector<ThemeCheckOffense>& problems) {
  std::error_code ec;
  // Offense paths are resolved against the canonical root; if the folder itself can't be resolved,
  // no offense gets an excerpt.
  const stdfs::path root = stdfs::canonical(folder, ec);
  if (ec) return;
  std::map<std::string, std::optional<std::string>> texts;  // each file read once
  for (auto& p : problems) {
    auto it = texts.find(p.path);
    if (it == texts.end()) {
      std::optional<std::string> text;
      // A path refused here, such as one through a link, stores an empty text, so every offense
      // for that path skips the excerpt without asking again.
      if (auto inside = git::contained_in_resolved(root, p.path, git::Links::Refuse); inside.ok())
        text = theme::read_text(inside.value());
      it = texts.emplace(p.path, std::move(text)).first;
    }
    // excerpt takes the offense's line and end_line; a line-3 offense in a five-line file gives
    // all five lines with the third flagged.
    if (it->second) p.snippet = theme::problems::excerpt(*it->second, p.line, p.end_line);
  }
}

// Size, change time and inode of .quillmark/known-problems.json; "none" when absent.
std::string known_problems_stamp(const stdfs::path& folder) {
  struct stat st {};
  const stdfs::path file = folder / ".quillmark" / "known-problems.json";
  // Any lstat failure, not only a missing file, gives "none".
  if (::lstat(file.c_str(), &st) != 0) return "none";
  // Change time and inode are included so a file rewritten with the same size and modification
  // time, or replaced by another file, still gives a new stamp.
  return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec) + ":" + std::to_string(st.st_ino);
}

}  // namespace

// The cold path stores offenses but no report; the next call with the same fingerprint builds the
// report from them and keeps it.
Result<ThemeCheckReport> run(const stdfs::path& folder, const CancelToken* cancel, const RunOptions& options) {
  Cache& cache = options.cache ? *options.cache : CACHE();
  std::uint64_t print = 0;
  try {
    // Runs on the global executor and waits for it; any exception leaves print at 0, which turns
    // off reuse for this call only.
    print = Executor::global().submit([folder] { return fingerprint(folder); }).get();
  } catch (...) {
    print = 0;  // no reuse; the run goes on
  }
  if (auto cached = cache.lookup(folder, print)) {
    // The settings part reads only files the fingerprint covers, and the
    // known-problems file, whose state is kept beside the report.
    const std::string stamp = known_problems_stamp(folder);
    if (auto report = cache.lookup_report(folder, print, stamp)) return std::move(*report);
    ThemeCheckReport report = check_theme_settings(folder, std::move(*cached));
    cache.store_report(folder, print, stamp, report);
    return report;
  }

  // Without options.search the CLI is looked up on runtime::cli_search_path().
  const std::string search = options.search ? *options.search : runtime::cli_search_path();
  process::Spec spec = runtime::cli_command("shopify", search);
  for (const char* a : {"theme", "check", "-o", "json", "--path"}) spec.argv.emplace_back(a);
  spec.argv.push_back(folder.string());
  spec.cwd = folder.string();
  spec.timeout = options.limit;
  auto outcome = process::run(spec, cancel);
  if (!outcome) {
    const std::string& e = outcome.error();
    auto colon = e.rfind(": ");
    // For a message starting with "cannot ", only the text after its last ": " is kept, so "cannot
    // X: No such file or directory" becomes "shopify: No such file or directory"; other messages
    // are kept whole.
    return err("shopify: " + (colon != std::string::npos && e.rfind("cannot ", 0) == 0 ? e.substr(colon + 2) : e));
  }
  // The cancel is checked before the timeout, and also when the process ended on its own after the
  // token fired, so a cancelled call returns no report.
  if (outcome->cancelled || (cancel && cancel->cancelled())) return err(std::string(kStopped));
  if (outcome->timed_out) return err(std::string(kTimedOut));

  // The exit status is not checked: a nonzero exit with a readable report still succeeds.
  auto problems = theme::problems::parse_theme_check(text::sanitize_utf8(outcome->out), folder);
  if (!problems) {
    std::string line = last_non_empty_line(text::sanitize_utf8(outcome->err));
    return err(line.empty() ? std::string("Couldn't read the Theme Check report") : line);
  }
  // Excerpts are added before store, so cached offenses already carry them.
  add_excerpts(folder, *problems);
  cache.store(folder, print, *problems);
  return check_theme_settings(folder, std::move(*problems));
}

// ---- settings ----------------------------------------------------------------------

namespace {

std::uint32_t line_of_setting(std::string_view text, std::string_view sentence) {
  auto at = sentence.find("setting '");
  if (at == std::string_view::npos) return 1;
  std::string_view rest = sentence.substr(at + 9);
  std::string name(rest.substr(0, rest.find('\'')));
  const std::string quoted = "\"" + name + "\"";
  std::uint32_t number = 1;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.find(quoted) != std::string_view::npos) return number;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
    ++number;
  }
  return 1;
}

}  // namespace

// Adds one error per bad setting value in the JSON files directly under templates and sections,
// then marks errors listed as known and counts every offense into one of known errors, errors,
// warnings and suggestions.
ThemeCheckReport check_theme_settings(const stdfs::path& folder, std::vector<ThemeCheckOffense> problems) {
  std::vector<std::string> candidates;
  for (const char* sub : {"templates", "sections"}) {
    std::error_code ec;
    stdfs::directory_iterator it(folder / sub, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::string path = std::string(sub) + "/" + theme::entry_name(it->path());
      if (values::is_checked_json(path)) candidates.push_back(std::move(path));
    }
  }
  // Sorted so the added offenses come in path order whatever the listing order.
  std::sort(candidates.begin(), candidates.end());
  for (const auto& path : candidates) {
    auto text = theme::read_text(folder / path);
    // A file that can't be read is skipped without an offense.
    if (!text) continue;
    for (const auto& sentence : values::check_json_values(folder, path, *text)) {
      ThemeCheckOffense o;
      o.path = path;
      o.check = "SettingValue";
      o.severity = Severity::error;
      o.message = sentence + ". Shopify won't accept this file until it's fixed.";
      o.line = o.end_line = line_of_setting(*text, sentence);
      problems.push_back(std::move(o));
    }
  }

  // Each matched error uses up one copy of its path, check and message, so offenses earlier in the
  // list (the CLI's first, then the setting-value ones) claim copies first.
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> known;
  for (const auto& k : theme::problems::load_known_problems(folder)) ++known[{k.path, k.check, k.message}];
  ThemeCheckReport report;
  for (auto& p : problems) {
    if (p.severity == Severity::error) {
      auto it = known.find({p.path, p.check, p.message});
      if (it != known.end() && it->second > 0) {
        --it->second;
        p.known = true;
      }
    }
    // A known error counts only as known; any severity other than error or warning counts as a
    // suggestion.
    if (p.known)
      ++report.known_errors;
    else if (p.severity == Severity::error)
      ++report.errors;
    else if (p.severity == Severity::warning)
      ++report.warnings;
    else
      ++report.suggestions;
  }
  // A missing theme folder adds 0; the run fixture's three folders with one file each give 3.
  for (std::string_view sub : theme::THEME_FOLDERS) report.files_checked += theme::count_files(folder / std::string(sub));
  report.offenses = std::move(problems);
  return report;
}

}  // namespace quillmark::theme_check
