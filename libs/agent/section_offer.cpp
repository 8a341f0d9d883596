/*
 * Picks the library section a merchant's request asks for and installs it before the model starts.
 * match_template turns the request into words, gives up on any stop word, and scores each table
 * entry by its best-matching keyword. offer_section then checks the theme kind and the target
 * path. It writes the section's Liquid only when nothing is at the file yet, adapting
 * colour-scheme defaults to config/settings_data.json, and records that install in the
 * RequestState. It then emits a paired tool-use and tool-result event and appends a user message
 * from section_note, which joins fixed instructions, facts_sentence and settings_description.
 */
#include "agent/section_offer.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <utility>

#include "agent/context/helpers.hpp"
#include "agent/tools/theme_path.hpp"
#include "agent/turn/request_state.hpp"
#include "base/atomic_file.hpp"
#include "base/text.hpp"
#include "theme/lenient_json.hpp"

namespace quillmark::section_library {

namespace {

// The closing quote is part of the search text, so looking up "scheme-1" does not also hit
// "scheme-10".
std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The settings of a schema list as "id (type)", joined by ", ".
std::string settings_list(const json::Json& object) {
  // A block given as a non-object, or a schema with no "settings" key, yields an empty list.
  if (!object.is_object()) return {};
  auto it = object.find("settings");
  if (it == object.end()) return {};
  // id_with_type keeps only entries with a string id and a string type, so a settings list
  // [{"id":"heading","type":"text"}] becomes "heading (text)".
  return fmt::format("{}", fmt::join(text::id_with_type(*it), ", "));
}

}  // namespace

// Membership is tested on the words from words::split, which are lower-cased with a plural "s"
// dropped, so "Removes" or "DELETE" in a request also count.
bool has_stop_word(const words::WordSet& request_set) {
  static constexpr std::array<std::string_view, 7> kStopWords = {"remove", "delete", "hide",   "disable",
                                                                 "rid",    "drop",   "without"};
  for (auto word : kStopWords)
    if (request_set.contains(word)) return true;
  return false;
}

const SectionTemplate* match_template(std::string_view request) {
  const auto request_words = words::split(request);
  const words::WordSet request_set(request_words.begin(), request_words.end());
  if (has_stop_word(request_set)) return nullptr;
  const SectionTemplate* best = nullptr;
  std::size_t best_score = 0;
  for (const auto& entry : section_templates()) {
    std::size_t score = 0;
    for (auto keyword : entry.keywords) {
      auto m = words::matches(keyword, request_words, request_set);
      // An entry's score is the word count of its single best matching keyword, not a sum: "=how
      // it works" against "add a how it works section" scores 3.
      if (m.matched && m.words > score) score = m.words;
    }
    // Using ">=" lets a later entry take a tie: if entries A then B both score 2, B is returned. A
    // score of 0 never replaces the null start.
    if (score > 0 && score >= best_score) {
      best = &entry;
      best_score = score;
    }
  }
  return best;
}

std::string with_scheme_names(std::string_view liquid, std::string_view settings_data) {
  std::string out(liquid);
  // A theme whose settings already name "scheme-1" uses the newer names. One without
  // "background-1" shows neither form. Both leave the source as it is.
  if (settings_data.find("\"scheme-1\"") != std::string_view::npos ||
      settings_data.find("\"background-1\"") == std::string_view::npos)
    return out;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kOlderNames = {
      {{"scheme-1", "background-1"}, {"scheme-2", "background-2"}, {"scheme-3", "inverse"}}};
  for (const auto& [name, older] : kOlderNames) {
    // Each name is handled on its own: settings holding "background-1" and "inverse" but not
    // "background-2" rename the "scheme-1" and "scheme-3" defaults and leave "scheme-2" alone.
    if (settings_data.find(quoted(older)) == std::string_view::npos) continue;
    // Only the exact text "default": "scheme-N", with one space after the colon, is rewritten.
    text::replace_all(out, "\"default\": " + quoted(name), "\"default\": " + quoted(older));
  }
  return out;
}

std::string settings_description(std::string_view liquid) {
  auto schema = theme::parse_schema(liquid);
  // A section whose schema does not parse to an object gets no settings text at all.
  if (!schema || !schema->is_object()) return {};
  std::string out = "Section settings: " + settings_list(*schema) + ".";
  auto blocks = schema->find("blocks");
  if (blocks == schema->end() || !blocks->is_array()) return out;
  for (const auto& block : *blocks) {
    // Blocks that are not objects, or that have no string "type", are skipped without a mention.
    if (!block.is_object()) continue;
    auto type = block.find("type");
    if (type == block.end() || !type->is_string()) continue;
    out += fmt::format(" Block \"{}\": {}.", type->get_ref<const std::string&>(), settings_list(block));
  }
  return out;
}

std::string facts_sentence(const SectionTemplate& entry, bool picked) {
  // In the picked form an empty needs field falls back to asking what the section should say, so
  // the question always carries a second part.
  if (picked)
    return fmt::format(
        "\nThe merchant picked this section in the section library. Before adding it, ask them once with ask_user "
        "(unless the request already says): where it should go on the page (offer 3 or 4 places from this page's "
        "sections, like \"Right below the banner\", \"Before the footer\", \"At the end\"), and in the same question "
        "{} (they can type it). Then add it as they chose.",
        entry.needs.empty() ? std::string_view("what it should say") : entry.needs);
  if (entry.needs.empty()) return {};
  return fmt::format(
      "\nFacts only the merchant knows here: {}. Take them from the request or the store data; otherwise ask once "
      "with ask_user before adding it.",
      entry.needs);
}

std::string section_note(const SectionTemplate& entry, std::string_view request) {
  // The picked form is chosen when the request contains "from the section library" in any letter
  // case.
  const bool picked = text::to_lower(request).find("from the section library") != std::string::npos;
  return fmt::format(
      "[Quillmark] A tested section fits this request: {}. It's installed as {} (Theme Check clean; it uses the "
      "theme's color schemes and spacing). Put it on the page with add_section (type \"{}\") and set every text "
      "setting and block: don't write a new section. Change its code only for something its settings can't do. Its "
      "default texts are examples (\"Example: …\") and none may stay on the page: write finished copy for this "
      "store, and fill its image settings with the store's product or collection photos, or a photo from "
      "find_image. A fact you don't have stays empty (that part hides), never invented.{}\n{}",
      entry.title, section_file(entry), section_type(entry), facts_sentence(entry, picked),
      settings_description(entry.liquid));
}

void offer_section(agent::RequestState& state, prompt::ProductTemplate kind) {
  const SectionTemplate* entry = match_template(state.request);
  // Matching runs first, but nothing is written or said for a theme that is not of the classic
  // kind.
  if (!entry || kind != prompt::ProductTemplate::Classic) return;

  const std::string file = section_file(*entry);
  // The file tools' own rule: inside the project and through no link, so a
  // `sections` folder that points elsewhere is neither written nor offered.
  auto target = tools::theme_path(state.project_folder, file, /*writing=*/true);
  if (!target.ok()) return;
  // A file already at the path is left untouched and not recorded in library_section. The note
  // below is still added, so the model uses the existing file.
  if (!is_installed(state.project_folder, *entry)) {
    auto settings = fs::read_file(state.project_folder / "config/settings_data.json");
    // A missing or unreadable settings file gives empty text. with_scheme_names then finds no
    // "background-1" and keeps the source unchanged.
    const std::string_view settings_text =
        settings.ok() && settings->has_value() ? std::string_view(**settings) : std::string_view();
    fs::WriteOptions options;
    // The sections folder is not created here. If it is absent, the write fails and the whole
    // offer, event and note included, is dropped.
    options.create_folder = false;
    if (!fs::write_atomic(*target, with_scheme_names(entry->liquid, settings_text), options).ok()) return;
    // Recorded only when this call wrote the file, so just a section installed in this turn is
    // tracked.
    state.library_section = agent::InstalledSection{file, section_type(*entry)};
  }

  // One id ties the ToolUse event to its ToolResult, which reports success straight away.
  const std::string id = "template-" + std::string(entry->id);
  state.emit(turn::TurnEvent::ToolUse{id, "Section template", std::string(entry->title)});
  state.emit(turn::TurnEvent::ToolResult{id, true});
  state.conversation.push_back({{"role", "user"}, {"content", section_note(*entry, state.request)}});
}

}  // namespace quillmark::section_library
