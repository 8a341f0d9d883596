/*
 * Parses JSON strictly on top of nlohmann's callback parser, and also writes JSON and reads typed
 * members. parse_impl passes a callback that counts nesting and keeps the member names of each
 * open object. The callback stops a parse by throwing Refusal, and that refusal and the library's
 * own exceptions both become an error Result. The writers use the "replace" error handler, so a
 * string holding bytes that are not valid UTF-8 is written with replacement characters instead of
 * throwing.
 */
#include "base/json.hpp"

#include <set>
#include <vector>

namespace quillmark::json {
namespace {

// Refusal is a type of its own so the catch below can tell the callback's refusals apart from
// library exceptions and return their message unchanged.
struct Refusal {
  std::string message;
};

template <class J>
Result<J> parse_impl(std::string_view text) {
  // The stack is pushed on object_start and popped on object_end, so a key is checked only against
  // its innermost object. The same name in sibling or nested objects is allowed.
  std::vector<std::set<std::string>> keys;  // one set per open object
  int depth = 0;
  auto cb = [&](int, nlohmann::detail::parse_event_t ev, J& parsed) -> bool {
    using E = nlohmann::detail::parse_event_t;
    switch (ev) {
      case E::object_start:
        keys.emplace_back();
        [[fallthrough]];
      case E::array_start:
        // Arrays and objects both count, and the check comes after the increment. At kMaxDepth
        // 128, 128 levels pass and the 129th is refused.
        if (++depth > kMaxDepth) throw Refusal{"JSON nesting is deeper than 128 levels"};
        break;
      case E::object_end:
        if (!keys.empty()) keys.pop_back();
        [[fallthrough]];
      case E::array_end:
        --depth;
        break;
      case E::key:
        // On a key event, parsed holds the name, and a failed insert means a duplicate. For
        // example, {"a":1,"a":2} is refused at the second "a".
        if (!keys.empty() && !keys.back().insert(parsed.template get<std::string>()).second)
          throw Refusal{"duplicate member \"" + parsed.template get<std::string>() + "\""};
        break;
      case E::value:
        break;
    }
    // Returning true keeps every value, so rejection happens only by throwing.
    return true;
  };
  // The parser takes a NUL byte for the end of the input, so whatever follows
  // one would go unread. No JSON text holds a raw NUL byte.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return err("parse error at byte " + std::to_string(nul + 1) + ": a NUL byte is not JSON");
  // With allow_exceptions set, syntax errors, trailing text included, arrive as nlohmann
  // exceptions and are caught below. Comments are not accepted.
  try {
    return J::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true,
                    /*ignore_comments=*/false);
  } catch (const Refusal& r) {
    return err(r.message);
  } catch (const nlohmann::json::exception& e) {
    return err(e.what());
  }
}

}  // namespace

Result<Json> parse_strict(std::string_view text) { return parse_impl<Json>(text); }
Result<OrderedJson> parse_strict_ordered(std::string_view text) {
  return parse_impl<OrderedJson>(text);
}

std::string pretty(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }
std::string pretty(const OrderedJson& v) {
  return v.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}
std::string compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string compact(const OrderedJson& v) {
  return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}
// The text is wrapped in a Json string so that its quotes and escapes come from the same writer as
// compact.
std::string escape_string(std::string_view text) { return compact(Json(std::string(text))); }

Result<std::string> get_string(const Json& obj, std::string_view key) {
  // A value that is not an object gets end(), so it is reported as a missing field.
  auto it = obj.is_object() ? obj.find(key) : obj.end();
  if (it == obj.end()) return err(std::string("missing field `") + std::string(key) + "`");
  if (!it->is_string()) return err(std::string("field `") + std::string(key) + "` is not a string");
  return it->get<std::string>();
}

Result<std::uint64_t> get_u64(const Json& obj, std::string_view key) {
  auto it = obj.is_object() ? obj.find(key) : obj.end();
  if (it == obj.end()) return err(std::string("missing field `") + std::string(key) + "`");
  // nlohmann stores a parsed non-negative integer as unsigned, so 5 passes while -5 and 5.0 fail.
  if (!it->is_number_unsigned())
    return err(std::string("field `") + std::string(key) + "` is not a non-negative integer");
  return it->get<std::uint64_t>();
}

Result<bool> get_bool(const Json& obj, std::string_view key) {
  auto it = obj.is_object() ? obj.find(key) : obj.end();
  if (it == obj.end()) return err(std::string("missing field `") + std::string(key) + "`");
  if (!it->is_boolean()) return err(std::string("field `") + std::string(key) + "` is not a boolean");
  return it->get<bool>();
}

}  // namespace quillmark::json
