#pragma once
// Which section of the library a merchant's request asks for, and its install
// into the theme before the model starts.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/context/words_match.hpp"
#include "agent/product_template_hint.hpp"
#include "agent/section_library.hpp"

namespace quillmark::agent {
struct RequestState;
}

namespace quillmark::section_library {

// Words that rule out every playbook and every library section: the request
// takes something away.
bool has_stop_word(const words::WordSet& request_set);

// The entry whose keywords match the request best (the most words in one
// matching keyword; the later entry on a tie); none when none matches or the
// request holds a stop word.
const SectionTemplate* match_template(std::string_view request);

// The source as a theme with the older colour-scheme names needs it: when
// `settings_data` (the text of config/settings_data.json) does not hold
// "scheme-1" in double quotes but holds "background-1", each default
// "scheme-1", "scheme-2", "scheme-3" whose older name ("background-1",
// "background-2", "inverse") the settings hold is renamed to it. Otherwise
// the source unchanged.
std::string with_scheme_names(std::string_view liquid, std::string_view settings_data);

// What the model is told about a section's settings, from its schema:
// "Section settings: {id} ({type}), …." then " Block \"{type}\": …." per
// block type. Empty when the schema does not read.
std::string settings_description(std::string_view liquid);

// What only the merchant can tell: the placement question when the merchant
// picked the section in the library, else the entry's facts (empty without).
// Each form starts with a line feed.
std::string facts_sentence(const SectionTemplate& entry, bool picked);

// The user message that hands an installed section to the model.
std::string section_note(const SectionTemplate& entry, std::string_view request);

// Offers the library section that fits the turn's request on a sections
// theme: writes sections/qm-{id}.liquid when nothing is there yet (recording
// it in the state so an unused one goes at the end of the turn), emits the
// "Section template" step and adds the note to the conversation. Nothing at
// all when no entry fits, the theme is of another kind, or the write fails.
void offer_section(agent::RequestState& state, prompt::ProductTemplate kind);

}  // namespace quillmark::section_library
