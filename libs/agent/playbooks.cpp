/*
 * Chooses and delivers a compiled-in playbook. The embedded sources are parsed once, in kOrder,
 * into a static list. pick scores each playbook's triggers against the words of the request. note
 * cuts the chosen playbook's body down to the introduction, the guide for the theme's product
 * template and its "Done when" section. add_playbook runs both steps on the turn's request, shows
 * a finished "Playbook" step, and appends the note as a user message.
 */
#include "agent/playbooks.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "agent/playbook_sources.hpp"
#include "agent/section_offer.hpp"
#include "agent/turn/request_state.hpp"
#include "base/text.hpp"

namespace quillmark::playbook {

namespace {

// The order of the playbooks; a later one wins a tie.
constexpr std::array<std::string_view, 12> kOrder = {
    "trust-badges", "size-guide",  "free-shipping-bar", "sticky-add-to-cart", "mega-menu",      "announcement-offers",
    "low-stock",    "quick-add",   "faq-accordion",     "product-badges",     "product-reviews", "sale-countdown"};

// These headings are compared with starts_with at the start of each "## " piece, so text after
// them on the heading line does not matter.
constexpr std::string_view kSectionsHeading = "## Sections themes";
constexpr std::string_view kBlocksHeading = "## Theme-block themes";
constexpr std::string_view kDoneHeading = "## Done when";

// A source whose name is not in kOrder is never loaded. A source that parse rejects is left out,
// and the list simply shrinks.
std::vector<Playbook> load() {
  std::vector<Playbook> out;
  for (auto id : kOrder) {
    for (std::size_t i = 0; i < kEmbeddedSourceCount; ++i) {
      if (kEmbeddedSources[i].name != id) continue;
      if (auto book = parse(kEmbeddedSources[i].text)) out.push_back(std::move(*book));
    }
  }
  return out;
}

}  // namespace

std::span<const Playbook> playbooks() {
  // Loaded on the first call only, with function-local static initialisation. The span and any
  // Choice::playbook pointer stay valid for the rest of the program.
  static const std::vector<Playbook> all = load();
  return all;
}

std::optional<Choice> pick(std::string_view request) {
  const auto request_words = words::split(request);
  const words::WordSet request_set(request_words.begin(), request_words.end());
  // A request containing a stop word gets no playbook, even when triggers match.
  if (section_library::has_stop_word(request_set)) return std::nullopt;
  std::optional<Choice> best;
  for (const auto& book : playbooks()) {
    std::size_t score = 0;
    for (const auto& trigger : book.triggers) {
      auto m = words::matches(trigger, request_set);
      // A playbook scores the word count of its longest matching trigger. For example, matched
      // triggers of 1 and 3 words give a score of 3.
      if (m.matched && m.words > score) score = m.words;
    }
    // The >= lets a later playbook replace an earlier one with an equal score. With scores 2 and
    // 2, the later one is chosen.
    if (score > 0 && (!best || score >= best->score)) best = Choice{&book, score};
  }
  return best;
}

std::optional<std::string> note(const Playbook& book, prompt::ProductTemplate kind) {
  // A theme of neither kind gets no note.
  if (kind != prompt::ProductTemplate::Classic && kind != prompt::ProductTemplate::ThemeBlocks) return std::nullopt;
  const bool sections = kind == prompt::ProductTemplate::Classic;
  const std::string_view own = sections ? kSectionsHeading : kBlocksHeading;
  const std::string_view other = sections ? kBlocksHeading : kSectionsHeading;

  // The introduction, then one piece per "## " heading (read with it put back).
  std::vector<std::string_view> pieces;
  std::string_view rest = book.body;
  // Splits on "\n## " and drops the marker. For example, "Intro\n## Done when\n- x" gives the
  // pieces "Intro" and "Done when\n- x".
  for (auto at = rest.find("\n## "); at != std::string_view::npos; at = rest.find("\n## ")) {
    pieces.push_back(rest.substr(0, at));
    rest.remove_prefix(at + 4);
  }
  pieces.push_back(rest);

  std::string joined;
  bool dropping = false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Puts "## " back before each heading piece, so the starts_with checks compare full headings.
    // Piece 0 is the introduction.
    const std::string heading = i == 0 ? std::string(pieces[i]) : "## " + std::string(pieces[i]);
    // The other kind's heading starts a run of dropped pieces.
    if (heading.starts_with(other)) {
      dropping = true;
      continue;
    }
    // While dropping, every following piece is skipped until the own guide or "Done when" appears.
    // Subheadings inside the other guide are therefore dropped too.
    if (dropping && !heading.starts_with(own) && !heading.starts_with(kDoneHeading)) continue;
    dropping = false;
    // Pieces are joined with a blank line and a restored "## ", and each piece is trimmed before
    // it is added.
    if (!joined.empty()) joined += "\n\n## ";
    else if (i > 0) joined += "## ";  // no introduction kept: the heading keeps its marks
    joined += text::trim(pieces[i]);
  }
  return fmt::format(
      "[Quillmark] Playbook for this request ({}): a tested approach. Follow it, adapted to this theme; where the "
      "merchant asked for something different, do what they asked.\n\n{}",
      book.title, joined);
}

void add_playbook(agent::RequestState& state, prompt::ProductTemplate kind) {
  auto choice = pick(state.request);
  if (!choice) return;
  auto text = note(*choice->playbook, kind);
  if (!text) return;
  // The step id is derived from the playbook id, so the same playbook gives the same id on every
  // turn.
  const std::string id = "playbook-" + choice->playbook->id;
  // A ToolUse immediately followed by a successful ToolResult shows the playbook as a finished
  // step. No tool actually runs.
  state.emit(turn::TurnEvent::ToolUse{id, "Playbook", choice->playbook->title});
  state.emit(turn::TurnEvent::ToolResult{id, true});
  state.conversation.push_back({{"role", "user"}, {"content", std::move(*text)}});
}

}  // namespace quillmark::playbook
