#pragma once
// Playbooks: tested approaches for common storefront requests, compiled in,
// one guide per kind of theme. The turn hands the one that fits a request to
// the model before its first step.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/context/words_match.hpp"
#include "agent/product_template_hint.hpp"

namespace quillmark::agent {
struct RequestState;
}

namespace quillmark::playbook {

// The twelve playbooks in their fixed order (a later one wins a tie).
std::span<const Playbook> playbooks();

struct Choice {
  const Playbook* playbook = nullptr;
  std::size_t score = 0;  // words of its longest trigger that matched
};

// The playbook whose triggers fit the request best (every word of a trigger
// among the request's words, in any order; the longest matching trigger
// counts; the later playbook on a tie). None when none matches or the request
// takes something away (a stop word).
std::optional<Choice> pick(std::string_view request);

// The user message that hands a playbook to the model: its introduction, the
// guide for this kind of theme and its "Done when" list, the other kind's
// guide left out. None for a theme of neither kind.
std::optional<std::string> note(const Playbook& book, prompt::ProductTemplate kind);

// Adds the playbook that fits the turn's request: the "Playbook" step and the
// note in the conversation. Nothing when none fits or the kind has no guide.
void add_playbook(agent::RequestState& state, prompt::ProductTemplate kind);

}  // namespace quillmark::playbook
