/*
 * Turns two kinds of input into problem records. load_known_problems reads the project's
 * known-problems list with a strict parser that refuses repeated fields within a record, and gives
 * an empty list unless every record is well formed. parse_theme_check takes theme-check JSON
 * output, makes each path relative to the theme folder, turns rows into line numbers and sorts
 * offenses by severity, path and line; excerpt then picks the lines around one offense. The
 * to_json overloads produce the forms the interface reads.
 */
#include "theme/problems.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "base/text.hpp"
#include "theme/lenient_json.hpp"
#include "theme/lookups.hpp"
#include "theme/theme_files.hpp"

namespace quillmark::theme::problems {
namespace {

// Thrown from the parse callback to abandon the parse; caught below and turned into absent.
struct Refused {};

// Reads the known-problems file strictly: one JSON list, nothing after it, and
// no record naming one of its own fields twice.
std::optional<json::Json> read_records(std::string_view text) {
  // open mirrors the nesting: depth 1 is the top list, depth 2 one record. seen is cleared as each
  // record begins, and only when that record is an object are its "path", "check" and "message"
  // keys checked for repeats; other repeated keys are allowed. Nesting beyond kMaxDepth is
  // refused.
  std::vector<bool> open;  // true for an object
  std::set<std::string> seen;
  auto cb = [&](int, nlohmann::detail::parse_event_t ev, json::Json& parsed) -> bool {
    using E = nlohmann::detail::parse_event_t;
    switch (ev) {
      case E::object_start:
      case E::array_start:
        open.push_back(ev == E::object_start);
        if (open.size() > static_cast<std::size_t>(json::kMaxDepth)) throw Refused{};
        if (open.size() == 2) seen.clear();
        break;
      case E::object_end:
      case E::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case E::key:
        if (open.size() == 2 && open[1]) {
          const auto& k = parsed.get_ref<const std::string&>();
          if ((k == "path" || k == "check" || k == "message") && !seen.insert(k).second) throw Refused{};
        }
        break;
      case E::value:
        break;
    }
    return true;
  };
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;  // the parser would skip it
  if (text.find('\0') != std::string_view::npos) return std::nullopt;  // it would end the input there
  try {
    // Exceptions on and comments off, so a comment or anything after the list fails the parse.
    return json::Json::parse(text.begin(), text.end(), cb, true, false);
  } catch (const Refused&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Accepts a three-string array [path, check, message] or an object with those three string fields;
// any other shape is absent.
std::optional<KnownProblem> record(const json::Json& item) {
  if (item.is_array()) {
    if (item.size() != 3 || !item[0].is_string() || !item[1].is_string() || !item[2].is_string())
      return std::nullopt;
    return KnownProblem{item[0].get<std::string>(), item[1].get<std::string>(), item[2].get<std::string>()};
  }
  const std::string* path = string_member(item, "path");
  const std::string* check = string_member(item, "check");
  const std::string* message = string_member(item, "message");
  if (!path || !check || !message) return std::nullopt;
  return KnownProblem{*path, *check, *message};
}

std::string forward_slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// A root prefix matches only at a folder boundary, so a sibling folder whose
// name merely starts like the root is left alone.
bool under(std::string_view path, std::string_view root) {
  if (root.empty() || path.substr(0, root.size()) != root) return false;
  return root.back() == '/' || path.size() == root.size() || path[root.size()] == '/';
}

std::uint32_t row(const json::Json& item, std::string_view key) {
  const json::Json* v = member(item, key);
  if (!v || !v->is_number_unsigned()) return 1;
  auto n = v->get<std::uint64_t>();
  return n >= std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(n + 1);
}

// Accepts the names "error" and "warning" or the integers 0 and 1 for them; anything else,
// including absence, is info.
Severity severity_of(const json::Json* v) {
  if (!v) return Severity::info;
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    return s == "error" ? Severity::error : s == "warning" ? Severity::warning : Severity::info;
  }
  if (v->is_number_integer()) {
    if (*v == 0) return Severity::error;
    if (*v == 1) return Severity::warning;
  }
  return Severity::info;
}

}  // namespace

std::string_view severity_name(Severity s) {
  switch (s) {
    case Severity::error: return "error";
    case Severity::warning: return "warning";
    case Severity::info: break;
  }
  return "info";
}

json::OrderedJson to_json(const ExcerptLine& line) {
  json::OrderedJson o;
  o["line"] = line.line;
  o["text"] = line.text;
  o["hit"] = line.hit;
  return o;
}

json::OrderedJson to_json(const ThemeCheckOffense& offense) {
  json::OrderedJson o;
  o["path"] = offense.path;
  o["check"] = offense.check;
  o["severity"] = severity_name(offense.severity);
  o["line"] = offense.line;
  o["endLine"] = offense.end_line;
  o["message"] = offense.message;
  o["snippet"] = json::OrderedJson::array();
  for (const auto& l : offense.snippet) o["snippet"].push_back(to_json(l));
  o["known"] = offense.known;
  return o;
}

// One malformed record empties the whole result, as does an unreadable file or a top level that is
// not a list.
std::vector<KnownProblem> load_known_problems(const std::filesystem::path& project_root) {
  auto text = read_text(project_root, ".quillmark/known-problems.json");
  if (!text) return {};
  auto v = read_records(*text);
  if (!v || !v->is_array()) return {};
  std::vector<KnownProblem> out;
  for (const auto& item : *v) {
    auto r = record(item);
    if (!r) return {};
    out.push_back(std::move(*r));
  }
  return out;
}

std::optional<std::vector<ThemeCheckOffense>> parse_theme_check(std::string_view output,
                                                                const std::filesystem::path& theme_root) {
  // Anything printed before the first "[" is skipped.
  std::size_t start = output.find('[');
  if (start == std::string_view::npos) return std::nullopt;
  auto report = read_json(text::trim(output.substr(start)));
  if (!report || !report->is_array()) return std::nullopt;

  // Reported paths may name the theme folder as given or in canonical form, so both are tried,
  // with backslashes turned into forward slashes.
  std::vector<std::string> roots{forward_slashes(theme_root.string())};
  std::error_code ec;
  auto canonical = std::filesystem::canonical(theme_root, ec);
  if (!ec) roots.push_back(forward_slashes(canonical.string()));

  std::vector<ThemeCheckOffense> out;
  for (const auto& file : *report) {
    const std::string* raw_path = string_member(file, "path");
    std::string path = forward_slashes(raw_path ? *raw_path : std::string());
    // The first root the path lies under is removed with any slashes after it: root "/w/theme" and
    // "/w/theme//sections/a.liquid" give "sections/a.liquid". Paths under neither root stay as
    // reported.
    for (const auto& root : roots) {
      if (!under(path, root)) continue;
      std::size_t cut = root.size();
      while (cut < path.size() && path[cut] == '/') ++cut;
      path.erase(0, cut);
      break;
    }
    const json::Json* offenses = member(file, "offenses");
    if (!offenses || !offenses->is_array()) continue;
    for (const auto& item : *offenses) {
      ThemeCheckOffense o;
      o.path = path;
      const std::string* check = string_member(item, "check");
      o.check = check ? *check : "Unknown";
      o.severity = severity_of(member(item, "severity"));
      o.line = row(item, "start_row");
      // end_line is never before line.
      o.end_line = std::max(row(item, "end_row"), o.line);
      const std::string* message = string_member(item, "message");
      if (message) o.message = *message;
      out.push_back(std::move(o));
    }
  }
  // Stable, so offenses equal on severity, path and line keep report order.
  std::stable_sort(out.begin(), out.end(), [](const ThemeCheckOffense& a, const ThemeCheckOffense& b) {
    if (a.severity != b.severity) return a.severity < b.severity;
    if (a.path != b.path) return a.path < b.path;
    return a.line < b.line;
  });
  return out;
}

std::vector<ExcerptLine> excerpt(std::string_view text, std::uint32_t line, std::uint32_t end_line) {
  std::uint64_t first = std::max<std::uint64_t>(line < 2 ? 0 : line - 2, 1);
  std::uint64_t last = std::min<std::uint64_t>(end_line, std::uint64_t{line} + 4) + 2;
  std::vector<ExcerptLine> out;
  for (const auto& l : numbered_lines(text, first, last)) {
    auto n = static_cast<std::uint32_t>(l.number);
    out.push_back({n, text::take_chars(l.text, 300), line <= n && n <= end_line});
  }
  return out;
}

}  // namespace quillmark::theme::problems
