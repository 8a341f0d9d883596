/*
 * Builds the text summary of a theme that theme_map returns. It lists each section file, then the
 * patterns most analysed sections share, sections worth copying, block and snippet names, theme
 * setting ids by category, the most used CSS variables and the schema translation groups. Section
 * files are read once into SectionFile values, and Tallies gathers per-id counts and first
 * examples over them. how_sections_are_built must run before small_sections, because it fills the
 * shared setting and snippet lists that candidates are scored against. Each part returns an empty
 * string when it has nothing to add, so that part of the summary is simply left out.
 */
#include "theme/theme_map.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "base/files_beneath.hpp"
#include "base/text.hpp"
#include "theme/lenient_json.hpp"
#include "theme/lookups.hpp"
#include "theme/theme_files.hpp"

namespace quillmark::theme {

// Entries without a string type and "@app" entries are skipped, "@theme" becomes "any theme
// block", and anything but an array gives an empty list.
std::vector<std::string> block_targets(const json::Json& blocks) {
  std::vector<std::string> out;
  if (!blocks.is_array()) return out;
  for (const auto& entry : blocks) {
    const std::string* type = string_member(entry, "type");
    if (!type || *type == "@app") continue;
    out.push_back(*type == "@theme" ? std::string("any theme block") : *type);
  }
  return out;
}

// Each non-object value counts 1, an array or a string alike, so {"a":"x","b":{"c":"y","d":"z"}}
// gives 3 and an empty object gives 0.
std::size_t count_leaf_keys(const json::Json& value) {
  if (!value.is_object()) return 1;
  std::size_t n = 0;
  for (const auto& [k, v] : value.items()) n += count_leaf_keys(v);
  return n;
}

namespace map {
namespace {

namespace fsys = std::filesystem;

// One file of sections/: stem is the file name without .liquid, and text is empty when the file
// could not be read.
struct SectionFile {
  std::string stem;
  std::string text;
  json::Json schema;  // null when the file has no readable schema
};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// Calls fn for every line of text (split at line feeds, a carriage return before
// the line feed dropped, nothing after a final line feed).
template <class F>
void for_each_line(std::string_view text, F&& fn) {
  // Example: "a\r\nb\n" calls fn with "a" and then "b"; a final "\r" with no line feed after it is
  // kept; empty text never calls fn.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
}

// Matches for_each_line: a last line with no line feed counts once more, so "a\nb" is 2, "a\n" is
// 1 and "" is 0.
std::size_t count_lines(std::string_view text) {
  std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

// Leading white space dropped; ASCII first, Unicode only when needed.
std::string_view skip_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f' ||
                          s[i] == '\v'))
    ++i;
  s.remove_prefix(i);
  // text::trim_start is called only when a non-ASCII byte follows, and the prefix cut is the
  // length difference between s and its result.
  if (!s.empty() && static_cast<unsigned char>(s[0]) >= 0x80) {
    std::string rest = text::trim_start(s);
    s.remove_prefix(s.size() - rest.size());
  }
  return s;
}

std::string clip(std::string_view line) { return text::take_chars(text::trim(line), 140); }

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Only these sections take part in the shared-pattern counts and in their n.
bool is_analysed_section(const SectionFile& s) { return s.schema.is_object() && !ends_with(s.stem, "-group"); }

std::vector<SectionFile> read_sections(const fsys::path& root) {
  std::vector<SectionFile> out;
  for (auto& stem : list_file_stems(root, "sections", ".liquid")) {
    // An unreadable file keeps empty text, and a schema that parse_schema does not return stays
    // null; the section is listed either way.
    SectionFile s{stem, read_text(root, "sections/" + stem + ".liquid").value_or(""), json::Json()};
    if (auto schema = parse_schema(s.text)) s.schema = std::move(*schema);
    out.push_back(std::move(s));
  }
  return out;
}

// Counts over the analysed sections, keyed by setting id, snippet name and preset category. The
// definition and example maps keep the first entry seen in section order, because emplace never
// overwrites.
struct Tallies {
  std::map<std::string, std::size_t> setting_counts;
  std::map<std::string, json::Json> setting_defs;
  std::map<std::string, std::string> setting_examples;
  std::map<std::string, std::size_t> snippet_counts;
  std::map<std::string, std::string> snippet_examples;
  std::map<std::string, std::size_t> category_counts;
};

void tally_section(const SectionFile& s, Tallies& t) {
  for_each_line(s.text, [&](std::string_view line) {
    std::size_t at = line.find("section.settings.");
    if (at == std::string_view::npos) return;
    // 17 is the length of "section.settings.", so b is the first id byte; e stops at the first
    // byte that is not a letter, digit, "_" or "-".
    std::size_t b = at + 17, e = b;
    while (e < line.size() && is_id_char(line[e])) ++e;
    // A line with no id after the prefix, or one that also holds "render '", gives no example.
    if (e == b || contains(line, "render '")) return;
    std::string id(line.substr(b, e - b));
    if (!t.setting_examples.count(id)) t.setting_examples.emplace(std::move(id), clip(line));
  });

  if (const json::Json* settings = member(s.schema, "settings"); settings && settings->is_array()) {
    for (const auto& entry : *settings) {
      const std::string* id = string_member(entry, "id");
      if (!id) continue;
      // A schema that repeats an id counts it more than once.
      ++t.setting_counts[*id];
      t.setting_defs.emplace(*id, entry);
    }
  }

  std::string_view text = s.text;
  std::vector<std::string> names;
  std::set<std::string> seen;
  // 7 is the length of "render ". Only a quote right after it starts a name, which ends at the
  // matching quote, else at the next "render " or the end of the text. Example: {% render 'card',
  // x: 1 %} gives card.
  for (std::size_t p = text.find("render "); p != std::string_view::npos; p = text.find("render ", p + 1)) {
    std::size_t q = p + 7;
    if (q >= text.size() || (text[q] != '\'' && text[q] != '"')) continue;
    std::size_t start = q + 1;
    std::size_t bound = std::min(text.find("render ", start), text.size());
    std::size_t close = text.find(text[q], start);
    std::size_t end = close < bound ? close : bound;
    std::string name(text.substr(start, end - start));
    // Names of 60 bytes or more are dropped, and seen keeps each name once per section, so
    // snippet_counts counts sections, not render calls.
    if (!name.empty() && name.size() < 60 && seen.insert(name).second) names.push_back(std::move(name));
  }
  for (const auto& name : names) {
    ++t.snippet_counts[name];
    if (t.snippet_examples.count(name)) continue;
    // The example search looks for the single-quoted form only; when no line holds it, the stored
    // example is empty.
    std::string needle = fmt::format("render '{}'", name);
    std::string example;
    bool found = false;
    for_each_line(text, [&](std::string_view line) {
      if (!found && contains(line, needle)) {
        example = clip(line);
        found = true;
      }
    });
    t.snippet_examples.emplace(name, std::move(example));
  }

  if (const json::Json* presets = member(s.schema, "presets"); presets && presets->is_array()) {
    for (const auto& p : *presets)
      if (const std::string* c = string_member(p, "category")) ++t.category_counts[*c];
  }
}

using Shared = std::vector<std::pair<std::string, std::size_t>>;

std::string how_sections_are_built(const std::vector<SectionFile>& sections, Shared& shared_settings,
                                   Shared& shared_snippets) {
  std::vector<const SectionFile*> analysed;
  for (const auto& s : sections)
    if (is_analysed_section(s)) analysed.push_back(&s);
  // n counts analysed sections only. With three or fewer, no patterns are drawn and the shared
  // lists stay empty, which leaves every candidate score at 0.
  std::size_t n = analysed.size();
  if (n <= 3) return {};
  Tallies t;
  for (const SectionFile* s : analysed) tally_section(*s, t);
  // shared_entries keeps names found in at least a third of the n sections: with n = 9 a setting
  // needs 3.
  shared_settings = shared_entries(t.setting_counts, n);
  shared_snippets = shared_entries(t.snippet_counts, n);
  if (shared_settings.empty() && shared_snippets.empty()) return {};

  std::string out = fmt::format(
      "How sections are built in this theme (follow it for a new section so it matches the rest; of {} "
      "sections):\n",
      n);
  if (!shared_settings.empty()) {
    std::vector<std::string> items, examples;
    for (const auto& [id, count] : shared_settings) {
      // Every id here came from setting_counts, so setting_defs holds its first definition;
      // duplicate example lines are left out.
      items.push_back(fmt::format("{} ({}, in {})", id, setting_summary(t.setting_defs[id]), count));
      auto ex = t.setting_examples.find(id);
      if (ex != t.setting_examples.end() && std::find(examples.begin(), examples.end(), ex->second) == examples.end())
        examples.push_back(ex->second);
    }
    out += fmt::format("- Shared settings, same ids and types: {}\n", fmt::join(items, ", "));
    if (!examples.empty()) out += fmt::format("- Used like:\n  {}\n", fmt::join(examples, "\n  "));
  }
  if (!shared_snippets.empty()) {
    std::vector<std::string> items;
    for (const auto& [name, count] : shared_snippets)
      items.push_back(fmt::format("{} (in {}): {}", name, count, t.snippet_examples[name]));
    out += fmt::format("- Shared snippets:\n  {}\n", fmt::join(items, "\n  "));
  }
  std::size_t translated = 0;
  for (const SectionFile* s : analysed) {
    const std::string* name = string_member(s->schema, "name");
    if (name && is_t_key(*name)) ++translated;
  }
  // The hint is added when more than half of the analysed sections have a t: name: with n = 5 that
  // takes 3.
  if (2 * translated > n)
    out += fmt::format(
        "- Names and labels are translation keys (t:…) in {} sections: find the existing keys for all your "
        "labels at once with find_labels, then add only the missing ones with set_translations.\n",
        translated);
  if (!t.category_counts.empty()) {
    Shared cats(t.category_counts.begin(), t.category_counts.end());
    // A stable sort over the name-ordered map puts the most used categories first, with ties by
    // name, and names the first 8.
    std::stable_sort(cats.begin(), cats.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> names;
    for (std::size_t i = 0; i < cats.size() && i < 8; ++i) names.push_back(cats[i].first);
    out += fmt::format("- Presets are filed under a category: {}\n", fmt::join(names, ", "));
  }
  return out;
}

struct Candidate {
  std::size_t lines;
  const SectionFile* section;
};

// The score is the number of shared setting ids the schema declares plus the number of shared
// snippets the text renders in single quotes.
std::size_t candidate_score(const SectionFile& s, const Shared& shared_settings, const Shared& shared_snippets) {
  std::set<std::string> ids;
  if (const json::Json* settings = member(s.schema, "settings"); settings && settings->is_array())
    for (const auto& entry : *settings)
      if (const std::string* id = string_member(entry, "id")) ids.insert(*id);
  std::size_t score = 0;
  // ids is a set, so an id repeated in the schema still adds only 1.
  for (const auto& [id, count] : shared_settings) score += ids.count(id);
  for (const auto& [name, count] : shared_snippets)
    if (contains(s.text, fmt::format("render '{}'", name))) ++score;
  return score;
}

std::string small_sections(std::vector<Candidate> candidates, const Shared& shared_settings,
                           const Shared& shared_snippets) {
  if (candidates.empty()) return {};
  std::vector<std::size_t> scores;
  for (const auto& c : candidates) scores.push_back(candidate_score(*c.section, shared_settings, shared_snippets));
  std::size_t top = *std::max_element(scores.begin(), scores.end());
  std::vector<std::pair<bool, Candidate>> ranked;
  // Candidates within 2 of the best score are marked near the top. Example: scores 5, 3 and 2 mark
  // only the first two.
  for (std::size_t i = 0; i < candidates.size(); ++i) ranked.push_back({scores[i] + 2 >= top, candidates[i]});
  // Near-top candidates come first, then the shortest within each group; equal lengths keep
  // theme_map's stem order. At most three are named.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first;
    return a.second.lines < b.second.lines;
  });
  std::vector<std::string> items;
  for (std::size_t i = 0; i < ranked.size() && i < 3; ++i)
    items.push_back(fmt::format("sections/{}.liquid ({} lines)", ranked[i].second.section->stem, ranked[i].second.lines));
  return fmt::format("Small addable sections with blocks, good to copy the structure of for a new section: {}\n",
                     fmt::join(items, ", "));
}

std::string blocks_and_snippets(const fsys::path& root) {
  std::string out;
  auto blocks = list_file_stems(root, "blocks", ".liquid");
  if (!blocks.empty()) {
    std::vector<std::string> shared, priv;
    // Stems starting with "_" are private. The theme-block line is written whenever any block
    // exists, even if every block is private.
    for (auto& b : blocks) (starts_with(b, "_") ? priv : shared).push_back(b);
    out += fmt::format("Theme blocks (blocks/; usable in sections that take any theme block): {}\n",
                       fmt::join(shared, ", "));
    if (!priv.empty())
      out += fmt::format("Private blocks (only for the sections that name them): {}\n", fmt::join(priv, ", "));
  }
  auto snippets = list_file_stems(root, "snippets", ".liquid");
  if (!snippets.empty()) out += fmt::format("Snippets (snippets/): {}\n", fmt::join(snippets, ", "));
  return out;
}

std::string theme_settings(const fsys::path& root, const json::Json& translations) {
  auto schema = read_lenient(root, "config/settings_schema.json");
  if (!schema || !schema->is_array()) return {};
  std::string out = "Theme settings (config/settings_schema.json → values in config/settings_data.json), by category:\n";
  for (const auto& entry : *schema) {
    const std::string* name = string_member(entry, "name");
    // The theme_info entry is skipped. Other entries show at most 30 setting ids and are left out
    // when they have none.
    if (name && *name == "theme_info") continue;
    std::vector<std::string> ids;
    if (const json::Json* settings = member(entry, "settings"); settings && settings->is_array()) {
      for (const auto& s : *settings) {
        if (ids.size() == 30) break;
        if (const std::string* id = string_member(s, "id")) ids.push_back(*id);
      }
    }
    if (!ids.empty())
      out += fmt::format("- {}: {}\n", name_text(translations, member(entry, "name"), "settings"), fmt::join(ids, ", "));
  }
  return out;
}

std::string design_values(const fsys::path& root) {
  std::set<std::string, std::less<>> defined;
  std::map<std::string, std::size_t, std::less<>> uses;
  // Only .liquid and .css files in these five folders are scanned, each read through the
  // root-relative reader.
  for (std::string_view folder : {"snippets", "layout", "assets", "sections", "blocks"}) {
    for (const fs::FolderEntry& entry : fs::list_folder(root, folder)) {
      const std::string& name = entry.name;
      if (!ends_with(name, ".liquid") && !ends_with(name, ".css")) continue;
      auto text = read_text(root, std::string(folder) + "/" + name);
      if (!text) continue;
      // A line whose first non-space text is "--name", then optional space and ":", defines that
      // variable.
      for_each_line(*text, [&](std::string_view line) {
        line = skip_space(line);
        if (!starts_with(line, "--")) return;
        std::string_view rest = line.substr(2);
        std::string_view var = css_var_name(rest);
        if (!var.empty() && starts_with(skip_space(rest.substr(var.size())), ":")) defined.emplace(var);
      });
      // Uses are counted once per file, so a count is the number of files that reference
      // var(--name); space is allowed after "var(".
      std::set<std::string_view> counted;
      std::string_view t = *text;
      for (std::size_t p = t.find("var("); p != std::string_view::npos; p = t.find("var(", p + 4)) {
        std::string_view rest = skip_space(t.substr(p + 4));
        if (!starts_with(rest, "--")) continue;
        std::string_view var = css_var_name(rest.substr(2));
        if (!var.empty() && counted.insert(var).second) {
          auto u = uses.find(var);
          if (u == uses.end()) u = uses.emplace(std::string(var), 0).first;
          ++u->second;
        }
      }
    }
  }
  std::vector<std::pair<std::string, std::size_t>> names;
  for (const auto& [name, count] : uses)
    if (count >= 4 && defined.count(name)) names.emplace_back(name, count);
  if (names.size() < 2) return {};
  // Most used first, ties in name order from the map, capped at 60 before design_items groups size
  // variants.
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (names.size() > 60) names.resize(60);
  std::vector<std::string> ordered;
  for (auto& [name, count] : names) ordered.push_back(name);
  return fmt::format(
      "Design values (CSS variables the theme defines, most used first; use them in new CSS instead of fixed "
      "colors and sizes): {}\n",
      fmt::join(design_items(ordered), ", "));
}

// Splits "space-2xl" into ("space", "2xl") when its last dash starts a size suffix.
std::optional<std::pair<std::string_view, std::string_view>> split_size(std::string_view name) {
  // The last dash must not start the name or follow another dash. Example: "space-2xl" splits at 5
  // into "space" and "2xl" (digits "2", unit "xl"); "space-2" passes with the empty unit, and
  // "font-body" is rejected.
  std::size_t p = name.rfind('-');
  if (p == std::string_view::npos || p == 0 || name[p - 1] == '-') return std::nullopt;
  std::string_view suffix = name.substr(p + 1);
  if (suffix.empty()) return std::nullopt;
  std::size_t d = 0;
  while (d < suffix.size() && suffix[d] >= '0' && suffix[d] <= '9') ++d;
  static constexpr std::array<std::string_view, 9> kUnits = {"",   "xs",    "sm",     "md",   "lg",
                                                             "xl", "small", "medium", "large"};
  std::string_view unit = suffix.substr(d);
  if (std::find(kUnits.begin(), kUnits.end(), unit) == kUnits.end()) return std::nullopt;
  return std::pair{name.substr(0, p), suffix};
}

}  // namespace

// A t: key resolves through the translations or falls back to the humanized fallback. A plain
// non-blank string is returned as it is. Null, non-string and blank names also fall back.
std::string name_text(const json::Json& translations, const json::Json* name, std::string_view fallback) {
  if (name && name->is_string()) {
    const auto& s = name->get_ref<const std::string&>();
    if (is_t_key(s)) {
      if (auto t = resolve_t_key(s, translations)) return *t;
      return humanize_handle(fallback);
    }
    if (!text::is_blank(s)) return s;
  }
  return humanize_handle(fallback);
}

std::vector<std::pair<std::string, std::size_t>> shared_entries(const std::map<std::string, std::size_t>& counts,
                                                                std::size_t n) {
  std::vector<std::pair<std::string, std::size_t>> out;
  // A name qualifies when count * 3 >= n; after sorting, only the 6 most frequent are kept.
  for (const auto& [name, count] : counts)
    if (count * 3 >= n) out.emplace_back(name, count);
  // Counts come in name order, so a stable sort by count keeps names ascending.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (out.size() > 6) out.resize(6);
  return out;
}

// Takes the leading run of ASCII letters, digits and dashes, then drops trailing dashes: "gap--;"
// gives "gap", and text starting with any other byte gives an empty view.
std::string_view css_var_name(std::string_view text) {
  std::size_t e = 0;
  while (e < text.size() && ((text[e] >= 'a' && text[e] <= 'z') || (text[e] >= 'A' && text[e] <= 'Z') ||
                             (text[e] >= '0' && text[e] <= '9') || text[e] == '-'))
    ++e;
  while (e > 0 && text[e - 1] == '-') --e;
  return text.substr(0, e);
}

SizeKey size_key(std::string_view suffix) {
  std::size_t d = 0;
  std::uint64_t number = 0;
  bool overflow = false;
  while (d < suffix.size() && suffix[d] >= '0' && suffix[d] <= '9') {
    std::uint64_t digit = static_cast<std::uint64_t>(suffix[d] - '0');
    if (number > (UINT64_MAX - digit) / 10) overflow = true;
    number = number * 10 + digit;
    ++d;
  }
  // No digits, or more than fit in 64 bits, counts as 1, so "xl" and "1xl" get the same key.
  if (d == 0 || overflow) number = 1;
  std::string_view unit = suffix.substr(d);
  // xs stores the complement of its count, so a larger count gives a smaller second field: "2xs"
  // holds ~2, below the ~1 of "xs". sm, md and lg ignore their digits, xl and plain numbers keep
  // the count, and an unknown unit ranks 6 and keeps its text.
  if (unit == "xs") return {0, ~number, ""};
  if (unit == "sm" || unit == "small") return {1, 0, ""};
  if (unit == "md" || unit == "medium") return {2, 0, ""};
  if (unit == "lg" || unit == "large") return {3, 0, ""};
  if (unit == "xl") return {4, number, ""};
  if (unit.empty()) return {5, number, ""};
  return {6, 0, std::string(unit)};
}

// Groups names by base in first-seen order. A name split_size rejects stands alone, a base with
// one size prints whole, and several sizes print as --base-{a,b} in size_key order. Example:
// space-sm, space-lg and space-xs become one --space-{...} item.
std::vector<std::string> design_items(const std::vector<std::string>& names) {
  struct Group {
    std::string base;
    std::vector<std::string> suffixes;
  };
  std::vector<Group> groups;
  for (const auto& name : names) {
    auto split = split_size(name);
    if (!split) {
      groups.push_back({name, {}});
      continue;
    }
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.base == split->first; });
    if (g == groups.end())
      groups.push_back({std::string(split->first), {std::string(split->second)}});
    else
      g->suffixes.emplace_back(split->second);
  }
  std::vector<std::string> items;
  for (auto& g : groups) {
    if (g.suffixes.empty()) {
      items.push_back("--" + g.base);
    } else if (g.suffixes.size() == 1) {
      items.push_back(fmt::format("--{}-{}", g.base, g.suffixes[0]));
    } else {
      std::stable_sort(g.suffixes.begin(), g.suffixes.end(),
                       [](const std::string& a, const std::string& b) { return size_key(a) < size_key(b); });
      items.push_back(fmt::format("--{}-{{{}}}", g.base, fmt::join(g.suffixes, ",")));
    }
  }
  return items;
}

std::string theme_map(const std::filesystem::path& root) {
  // Missing or unreadable translations leave this null, so name_text falls back and the final
  // group line is skipped.
  json::Json translations = schema_translations(root);
  std::vector<SectionFile> sections = read_sections(root);

  std::string out;
  std::vector<Candidate> candidates;
  if (!sections.empty())
    out += "Sections (sections/; “addable” = has presets, so merchants can add it in the theme editor):\n";
  for (const auto& s : sections) {
    std::string name = name_text(translations, member(s.schema, "name"), s.stem);
    std::size_t lines = count_lines(s.text);
    const json::Json* blocks = member(s.schema, "blocks");
    auto targets = blocks ? block_targets(*blocks) : std::vector<std::string>{};
    const json::Json* presets = member(s.schema, "presets");
    bool addable = presets && presets->is_array() && !presets->empty();
    out += fmt::format("- {} “{}”, {} lines", s.stem, name, lines);
    if (!targets.empty()) out += fmt::format(", blocks: {}", fmt::join(targets, " | "));
    if (addable) out += ", addable";
    out += '\n';
    // Stems with these prefixes are never candidates, even when they are addable and take blocks.
    bool reserved = false;
    for (std::string_view p : {"main-", "_", "header", "footer", "announcement", "password"})
      reserved = reserved || starts_with(s.stem, p);
    // Candidates point into sections, which must not change size until small_sections has run.
    if (addable && !targets.empty() && !reserved) candidates.push_back({lines, &s});
  }

  Shared shared_settings, shared_snippets;
  // This call fills shared_settings and shared_snippets, which small_sections needs on the next
  // line.
  out += how_sections_are_built(sections, shared_settings, shared_snippets);
  out += small_sections(std::move(candidates), shared_settings, shared_snippets);
  out += blocks_and_snippets(root);
  out += theme_settings(root, translations);
  out += design_values(root);
  // Each top-level group is listed with its leaf count, in the order translations.items() gives.
  if (translations.is_object() && !translations.empty()) {
    std::vector<std::string> items;
    for (const auto& [key, value] : translations.items())
      items.push_back(fmt::format("{} ({})", key, count_leaf_keys(value)));
    out += fmt::format("Schema translation groups in locales/en.default.schema.json (keys per group): {}\n",
                       fmt::join(items, ", "));
  }
  return out;
}

}  // namespace map
}  // namespace quillmark::theme
