#pragma once
// Which section of the library a merchant's request asks for.
#include <string_view>
#include <vector>
#include <string>

#include "agent/context/words_match.hpp"
#include "agent/section_library.hpp"

namespace quillmark::section_library {

// Words that rule out every playbook and every library section: the request
// takes something away.
bool has_stop_word(const words::WordSet& request_set);

// The entry whose keywords match the request best (the most words in one
// matching keyword; the later entry on a tie); none when none matches or the
// request holds a stop word.
const SectionTemplate* match_template(std::string_view request);

}  // namespace quillmark::section_library
