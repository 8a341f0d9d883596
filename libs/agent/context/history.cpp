/*
 * Measures, cuts and trims the model conversation, where each message is a generic JSON value.
 * Every member lookup goes through `member`, which yields null for non-objects and missing keys,
 * so a malformed message is skipped rather than failing. `shrink_message` cuts long strings in
 * tool results and in assistant call arguments. `prepare_saved` runs it on the saved history,
 * strips provider blocks and merchant-message extras, then removes whole earlier requests from the
 * front. `fit_request` limits a request's message count and `shrink_request` its byte size; both,
 * and the saved-history caps, share `message_size` as their measure.
 */
#include "agent/context/history.hpp"

#include <algorithm>
#include <string>

#include "base/text.hpp"

namespace quillmark::history {

namespace {

// A JSON value's member when `value` is an object holding it.
const json::Json* member(const json::Json& value, std::string_view key) {
  // A non-object (array, string, null) has no members; returning null lets every caller treat a
  // value of the wrong type the same as a missing one.
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}
// The mutable overload reuses the const lookup; casting the result back is sound because the value
// passed in is itself non-const.
json::Json* member(json::Json& value, std::string_view key) {
  return const_cast<json::Json*>(member(static_cast<const json::Json&>(value), key));
}

// Counts bytes, not characters; a missing member or any non-string counts as 0.
std::uint64_t string_size(const json::Json* value) {
  return value && value->is_string() ? value->get_ref<const std::string&>().size() : 0;
}

bool has_role(const json::Json& message, std::string_view role) {
  const json::Json* r = member(message, "role");
  return r && r->is_string() && r->get_ref<const std::string&>() == role;
}

std::string_view type_of(const json::Json& block) {
  const json::Json* t = member(block, "type");
  return t && t->is_string() ? std::string_view(t->get_ref<const std::string&>()) : std::string_view();
}

// The plain form the engine's notes take; `is_user_text` matches exactly this form, so a note
// already present can be found again.
json::Json user_text(std::string_view text) { return json::Json{{"role", "user"}, {"content", std::string(text)}}; }

bool is_user_text(const json::Json& message, std::string_view text) {
  const json::Json* content = member(message, "content");
  return has_role(message, "user") && content != nullptr && content->is_string() &&
         content->get_ref<const std::string&>() == text;
}

// Cuts one string in place when it is longer than the limit.
bool cut_string(std::string& s, std::string_view note) {
  // A string of at most 400 bytes has at most 400 characters.
  if (s.size() <= kCutChars || text::char_count(s) <= kCutChars) return false;
  // `byte_offset_of_char` keeps the cut on a character boundary. For example, a 500-character
  // string becomes its first 400 characters, a line break, "… (" and the note with ")". Cutting
  // that result again with the same note gives the same text.
  s.resize(text::byte_offset_of_char(s, kCutChars));
  s += "\n\u2026 (";
  s += note;
  s += ')';
  return true;
}

// Cuts every long string inside a JSON value, at any depth.
bool cut_strings(json::Json& value, std::string_view note) {
  // Strings are the leaves. Iterating an object yields its values, so keys are never cut.
  if (value.is_string()) return cut_string(value.get_ref<std::string&>(), note);
  bool cut = false;
  if (value.is_object() || value.is_array()) {
    // `|=` rather than `||`, so every child is visited even after one was cut.
    for (auto& child : value) cut |= cut_strings(child, note);
  }
  return cut;
}

// Tool-call arguments arrive as JSON text. They are parsed, cut inside, and written back compact
// only when something was cut, so untouched arguments keep their exact text.
bool shrink_arguments(json::Json& call, std::string_view note) {
  json::Json* function = member(call, "function");
  json::Json* arguments = function ? member(*function, "arguments") : nullptr;
  if (!arguments || !arguments->is_string()) return false;
  const std::string& text = arguments->get_ref<const std::string&>();
  if (text.size() <= kCutChars) return false;  // no string inside can be longer
  auto parsed = json::parse_strict(text);
  // Argument text that is not valid JSON is left whole rather than cut as plain text.
  if (!parsed) return false;
  if (!cut_strings(parsed.value(), note)) return false;
  *arguments = json::compact(parsed.value());
  return true;
}

// Thinking, redacted thinking, server tool use and any type ending in "_tool_result" are dropped;
// text, tool_use and every other type are kept.
bool dropped_block(const json::Json& block) {
  std::string_view type = type_of(block);
  return type == "thinking" || type == "redacted_thinking" || type == "server_tool_use" ||
         type.ends_with("_tool_result");
}

// Keeps the provider blocks that still mean something in a later request.
void drop_native_blocks(json::Json& message) {
  if (!message.is_object()) return;
  auto it = message.find("native");
  if (it == message.end()) return;
  // A "native" member that is not an array is erased outright. An array whose blocks were all
  // dropped is erased too, so no empty list is left behind.
  if (it->is_array()) {
    json::Json kept = json::Json::array();
    for (auto& block : *it) {
      if (!dropped_block(block)) kept.push_back(std::move(block));
    }
    *it = std::move(kept);
    if (!it->empty()) return;
  }
  message.erase(it);
}

void keep_merchant_words(json::Json& text) {
  if (!text.is_string()) return;
  if (auto words = merchant_words(text.get_ref<const std::string&>())) text = std::move(*words);
}

// An old merchant message: context notes dropped, pictures replaced.
void clean_user_message(json::Json& message) {
  json::Json* content = member(message, "content");
  if (!content) return;
  if (content->is_string()) {
    keep_merchant_words(*content);
    return;
  }
  if (!content->is_array()) return;
  // Only the first part's text goes through `merchant_words`; later text parts stay as they are.
  if (!content->empty()) {
    if (json::Json* first_text = member(content->front(), "text")) keep_merchant_words(*first_text);
  }
  for (auto& part : *content) {
    // Each image becomes a text part holding the placeholder, so the number and order of parts
    // stay the same.
    if (type_of(part) == "image_url") part = json::Json{{"text", kImagePlaceholder}, {"type", "text"}};
  }
}

}  // namespace

// When a message has a non-empty "native" list, only those blocks are counted and "content" and
// "tool_calls" are ignored, so nothing is counted twice. Thinking and text blocks count their
// string bytes, tool_use its compact input, and any other block its whole compact JSON.
std::uint64_t message_size(const json::Json& message) {
  const json::Json* native = member(message, "native");
  if (native && native->is_array() && !native->empty()) {
    std::uint64_t size = 0;
    for (const auto& block : *native) {
      std::string_view type = type_of(block);
      if (type == "thinking") {
        size += string_size(member(block, "thinking"));
      } else if (type == "tool_use") {
        const json::Json* input = member(block, "input");
        size += input ? json::compact(*input).size() : 0;
      } else if (type == "text") {
        size += string_size(member(block, "text"));
      } else {
        size += json::compact(block).size();
      }
    }
    return size;
  }
  // Otherwise the string content's bytes are counted, or the "text" of each part of a list (an
  // image part adds 0), plus each tool call's argument text.
  std::uint64_t size = 0;
  if (const json::Json* content = member(message, "content")) {
    if (content->is_string()) {
      size += content->get_ref<const std::string&>().size();
    } else if (content->is_array()) {
      for (const auto& part : *content) size += string_size(member(part, "text"));
    }
  }
  const json::Json* calls = member(message, "tool_calls");
  if (calls && calls->is_array()) {
    for (const auto& call : *calls) {
      const json::Json* function = member(call, "function");
      size += function ? string_size(member(*function, "arguments")) : 0;
    }
  }
  return size;
}

std::uint64_t conversation_size(const std::vector<json::Json>& messages) {
  std::uint64_t size = 0;
  for (const auto& message : messages) size += message_size(message);
  return size;
}

// For a tool message only a string content is cut; an array content is left whole.
bool shrink_message(json::Json& message, std::string_view note) {
  if (has_role(message, "tool")) {
    json::Json* content = member(message, "content");
    return content && content->is_string() && cut_string(content->get_ref<std::string&>(), note);
  }
  if (!has_role(message, "assistant")) return false;
  bool cut = false;
  json::Json* calls = member(message, "tool_calls");
  if (calls && calls->is_array()) {
    // `|=` so that every call is tried, not only those up to the first cut.
    for (auto& call : *calls) cut |= shrink_arguments(call, note);
  }
  json::Json* native = member(message, "native");
  if (native && native->is_array()) {
    for (auto& block : *native) {
      if (type_of(block) != "tool_use") continue;
      if (json::Json* input = member(block, "input")) cut |= cut_strings(*input, note);
    }
  }
  return cut;
}

// Cleaning runs before measuring, so the caps below apply to what will actually be sent. Tool_use
// inputs are cut before native blocks are dropped; tool_use blocks are among those kept.
void prepare_saved(std::vector<json::Json>& messages) {
  for (auto& message : messages) {
    shrink_message(message, kEarlierRequestNote);
    drop_native_blocks(message);
    if (has_role(message, "user")) clean_user_message(message);
  }

  // Cut earlier requests from the front, each time up to the next merchant
  // message after the first message.
  std::vector<std::uint64_t> sizes;
  sizes.reserve(messages.size());
  std::uint64_t total = 0;
  for (const auto& message : messages) {
    sizes.push_back(message_size(message));
    total += sizes.back();
  }
  std::size_t start = 0;
  // Over means more than 240 messages, or more than 48,000 bytes while at least two remain; a lone
  // message is never cut for size.
  auto over = [&] {
    const std::size_t count = messages.size() - start;
    return count > kSavedMessageCap || (count >= 2 && total > kSavedSizeCap);
  };
  while (over()) {
    // The search starts after `start`, so the message at `start` goes even when it is itself a
    // merchant message.
    std::size_t next = start + 1;
    while (next < messages.size() && !(has_role(messages[next], "user") && !is_note(messages[next]))) ++next;
    // With no later merchant message to cut at, the loop stops; a count still over the cap is left
    // to `drop_tool_rounds`, while a size still over the cap stays as it is.
    if (next == messages.size()) break;
    // `total` follows the cut span. Take messages of 30,000, 10,000, 5,000 and 5,000 bytes with
    // merchant messages at 0 and 2: the 50,000 total is over, so `next` is 2, the total drops by
    // 40,000 to 10,000, and `start` is 2.
    for (std::size_t i = start; i < next; ++i) total -= sizes[i];
    start = next;
  }
  // A single erase at the end, rather than one per cut span.
  messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(start));
  drop_tool_rounds(messages, kSavedMessageCap);
}

namespace {

// drop_tool_rounds, keeping `*at` (when given) on the message it points at,
// which must not be part of a round.
bool drop_rounds(std::vector<json::Json>& messages, std::size_t cap, std::size_t* at) {
  // Already within `cap`: nothing is dropped and the call succeeds.
  if (messages.size() <= cap) return true;
  auto is_round = [](const json::Json& m) {
    const json::Json* calls = member(m, "tool_calls");
    return has_role(m, "assistant") && calls != nullptr && calls->is_array() && !calls->empty();
  };
  // Rounds are only looked for before the newest assistant message, so that message and everything
  // after it stay. With no assistant message, the whole list is searched.
  std::size_t last_assistant = messages.size();
  bool noted = false;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (has_role(messages[i], "assistant")) last_assistant = i;
    // A note already in the list means no second note is added or counted.
    noted |= is_user_text(messages[i], kDroppedRoundsNote);
  }
  std::vector<bool> drop(messages.size(), false);
  std::size_t dropped = 0;
  std::size_t first = messages.size();
  // Counts the note that will be inserted once something is dropped and no note exists yet.
  auto remaining = [&] { return messages.size() - dropped + (noted || dropped == 0 ? 0 : 1); };
  // Whole rounds go oldest first. With `cap` 5 and the list user, A(calls), tool, tool, A(calls),
  // tool, user, A, the first round leaves 8 - 3 + 1 = 6 messages and the second leaves 4: user,
  // note, user, A.
  for (std::size_t i = 0; i < last_assistant && (dropped == 0 || remaining() > cap); ++i) {
    if (!is_round(messages[i])) continue;
    std::size_t end = i + 1;
    while (end < last_assistant && has_role(messages[end], "tool")) ++end;
    for (std::size_t j = i; j < end; ++j) drop[j] = true;
    dropped += end - i;
    // Rounds are visited in order, so `first` is the oldest dropped round, where the note goes.
    first = std::min(first, i);
    i = end - 1;
  }
  // Nothing could be dropped: the list is unchanged and the result is false even though it is over
  // `cap`.
  if (dropped == 0) return false;
  std::vector<json::Json> kept;
  kept.reserve(remaining());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i == first && !noted) kept.push_back(user_text(kDroppedRoundsNote));
    if (drop[i]) continue;
    // The tracked index is moved to the message's new position.
    if (at != nullptr && i == *at) *at = kept.size();
    kept.push_back(std::move(messages[i]));
  }
  messages = std::move(kept);
  // The list can still be over `cap`, for instance when it holds many merchant messages and few
  // rounds.
  return messages.size() <= cap;
}

// A message the merchant wrote: a user message that is not one of the engine's notes.
bool is_merchant_message(const json::Json& message) { return has_role(message, "user") && !is_note(message); }

}  // namespace

bool drop_tool_rounds(std::vector<json::Json>& messages, std::size_t cap) {
  return drop_rounds(messages, cap, nullptr);
}

// Rounds go first, with `own` tracked through that step; an out-of-range `own` is not passed in.
bool fit_request(std::vector<json::Json>& messages, std::size_t cap, std::size_t& own) {
  if (drop_rounds(messages, cap, own < messages.size() ? &own : nullptr)) return true;
  // Without a valid `own` there is no limit on what the front cut may reach, so nothing more is
  // tried.
  if (own >= messages.size()) return false;
  std::size_t last_assistant = messages.size();
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (has_role(messages[i], "assistant")) {
      last_assistant = i;
      break;
    }
  }
  // What is left with the front cut at `start` and `mid` messages gone after
  // the request's own one, counting the note that says so.
  std::size_t start = 0;
  std::size_t mid = 0;
  // The `+ 1` is the one kDroppedEarlierNote that any cut adds.
  auto left = [&] { return messages.size() - start - mid + 1; };
  // Earlier exchanges, from the front, each time up to the next merchant
  // message; the request's own message is the last place to cut at.
  while (left() > cap && start < own) {
    // Each step moves `start` to the next merchant message before `own`, or to `own` itself, so
    // the request's own message is never cut.
    std::size_t next = start + 1;
    while (next < own && !is_merchant_message(messages[next])) ++next;
    start = next;
  }
  // Then the oldest of the request's own messages before the newest reply:
  // no round is left there, so no call loses its answer.
  const std::size_t mid_end = last_assistant != messages.size() && last_assistant > own ? last_assistant : own + 1;
  while (left() > cap && own + 1 + mid < mid_end) ++mid;
  // Neither cut was possible, and the rounds step already left the list over `cap`.
  if (start == 0 && mid == 0) return false;

  std::vector<json::Json> kept;
  kept.reserve(left());
  if (start > 0) kept.push_back(user_text(kDroppedEarlierNote));
  std::size_t kept_own = 0;
  for (std::size_t i = start; i < messages.size(); ++i) {
    // Skips the `mid` messages right after `own`.
    if (i > own && i <= own + mid) continue;
    if (is_user_text(messages[i], kDroppedEarlierNote)) continue;  // one note stands for every cut
    if (i == own) kept_own = kept.size();
    kept.push_back(std::move(messages[i]));
    // When only middle messages went, the note sits right after the request's own message. When
    // `start` is 0 here, `mid` is above 0.
    if (i == own && start == 0) kept.push_back(user_text(kDroppedEarlierNote));
  }
  messages = std::move(kept);
  own = kept_own;
  return messages.size() <= cap;
}

// One pass records each size, the positions of tool messages and the newest assistant message.
void shrink_request(std::vector<json::Json>& messages, std::uint64_t budget) {
  std::vector<std::uint64_t> sizes;
  sizes.reserve(messages.size());
  std::uint64_t total = 0;
  std::vector<std::size_t> tools;
  std::size_t last_assistant = messages.size();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    sizes.push_back(message_size(messages[i]));
    total += sizes.back();
    if (has_role(messages[i], "tool")) tools.push_back(i);
    if (has_role(messages[i], "assistant")) last_assistant = i;
  }
  // Within budget: no message is touched.
  if (total <= budget) return;

  // Each pass shrinks what the previous one did and more; shrinking a
  // message twice with the same note changes nothing, so each is done once.
  std::vector<bool> shrunk(messages.size(), false);
  // A message is marked as tried even when nothing in it was cut, so it is never retried; `total`
  // changes only when a cut happened.
  auto shrink = [&](std::size_t i) {
    if (shrunk[i]) return;
    shrunk[i] = true;
    if (!shrink_message(messages[i], kSmallRequestNote)) return;
    total -= sizes[i];
    sizes[i] = message_size(messages[i]);
    total += sizes[i];
  };
  // Each pass takes `p` as the k-th last tool message and shrinks every message before it, plus
  // every assistant message but the newest. With 10 tool messages, the first pass uses the fifth.
  // A pass with `k` above the number of tool messages is skipped, so a request without tool
  // messages is not shrunk at all.
  for (std::size_t k = kWholeToolResults; k >= 1; --k) {
    if (k > tools.size()) continue;
    const std::size_t p = tools[tools.size() - k];
    for (std::size_t i = 0; i < messages.size(); ++i) {
      // An assistant message at or after `p` is still shrunk unless it is the newest; other
      // messages from `p` on stay whole, keeping the newest k tool results intact.
      if (has_role(messages[i], "assistant")) {
        if (i != last_assistant) shrink(i);
      } else if (i < p) {
        shrink(i);
      }
    }
    // Stops at half the budget, not at the budget itself; for a 100,000-byte budget, once 50,000
    // or less remain.
    if (total <= budget / 2) return;
  }
}

}  // namespace quillmark::history
