/*
 * Converts a call's JSON argument object into typed `Args` values by walking the command's
 * declared argument specs in order, stopping at the first failure with one formatted message.
 * `read_args` looks up each key, records `std::monostate` for an absent optional argument and
 * passes present values to `convert`, which switches on the `ArgType`. Record arguments go through
 * `read_record` and `read_field`, which call each other for nested records and rebuild an object
 * holding only the declared fields. `Args` keeps key/value pairs in a vector, and its typed
 * accessors throw `std::logic_error` on an undeclared key or a mismatched alternative.
 */
#include "dispatch/args.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <stdexcept>

#include "protocol/json_errors.hpp"

namespace quillmark::dispatch {

std::string missing_key_error(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_error(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

// Unlike the other two texts, this one puts the key before the command name.
std::string invalid_args_error(std::string_view command, std::string_view key, std::string_view message) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

namespace {

// Accepts either JSON integer representation and caps the value at the width of U16 or U32; every
// other type, OptionalU64 included, keeps the 64-bit limit. For example, U16 with 70000 exceeds
// 65535 and gives invalid_value, while -1 as U32 takes the signed branch and fails n < 0. Floats
// and strings fall through to invalid_type.
Result<std::uint64_t> to_unsigned(const json::Json& v, ArgType type) {
  std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  if (type == ArgType::U16) max = std::numeric_limits<std::uint16_t>::max();
  if (type == ArgType::U32) max = std::numeric_limits<std::uint32_t>::max();
  auto expected = expected_text(type);
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) return err(json::invalid_value(v, expected));
    return n;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // The cast is reached only after n < 0 has been ruled out, so the comparison with max cannot
    // wrap.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return err(json::invalid_value(v, expected));
    return static_cast<std::uint64_t>(n);
  }
  return err(json::invalid_type(v, expected));
}

// Declared ahead because `read_word` uses it before its definition.
std::string one_of(const std::vector<std::string_view>& words);

// One of the fixed `words`, read as text.
Status read_word(const json::Json& v, ArgType type, std::initializer_list<std::string_view> words,
                 Args::Value& out) {
  if (!v.is_string()) return err(json::invalid_type(v, expected_text(type)));
  const auto& word = v.get_ref<const std::string&>();
  if (std::find(words.begin(), words.end(), word) == words.end()) {
    // The initializer list is copied into a vector so that `read_word` and `read_field` can share
    // `one_of`.
    return err(fmt::format("unknown variant `{}`, expected one of {}", word, one_of({words.begin(), words.end()})));
  }
  out = word;
  return {};
}

// Wraps each word in backticks and puts ", " between them, so {"back","forward"} gives "`back`,
// `forward`"; an empty list gives an empty string.
std::string one_of(const std::vector<std::string_view>& words) {
  std::string expected;
  for (auto w : words) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", w);
  return expected;
}

// Declared ahead because `read_field` and `read_record` recurse into each other for nested records
// and record lists.
Result<json::Json> read_record(const json::Json& v, const RecordSpec& spec);

// One present, non-null field value of a record.
Result<json::Json> read_field(const json::Json& v, const FieldSpec& f) {
  // Optional and required variants share a case because `read_record` has already skipped null or
  // absent optional fields before calling here.
  switch (f.type) {
    case FieldType::Text:
    case FieldType::OptionalText:
      if (!v.is_string()) return err(json::invalid_type(v, "a string"));
      return v;
    case FieldType::U64: {
      auto n = to_unsigned(v, ArgType::U64);
      if (!n) return err(std::move(n).error());
      // The field is stored from the range-checked integer instead of being copied from the input.
      return json::Json(*n);
    }
    case FieldType::Word:
    case FieldType::OptionalWord: {
      // A non-string is reported against the enum's name rather than "a string".
      if (!v.is_string()) return err(json::invalid_type(v, f.enum_name));
      const auto& word = v.get_ref<const std::string&>();
      if (std::find(f.words.begin(), f.words.end(), word) == f.words.end()) {
        return err(fmt::format("unknown variant `{}`, expected one of {}", word, one_of(f.words)));
      }
      return v;
    }
    case FieldType::Record:
    case FieldType::OptionalRecord:
      // Record-typed fields need a non-null `record` spec, since it is dereferenced here without a
      // check.
      return read_record(v, *f.record);
    case FieldType::RecordList: {
      if (!v.is_array()) return err(json::invalid_type(v, "a sequence"));
      json::Json list = json::Json::array();
      for (const auto& item : v) {
        auto r = read_record(item, *f.record);
        // The first bad element's error is returned as is, without its index in the list.
        if (!r) return r;
        list.push_back(std::move(*r));
      }
      return list;
    }
  }
  return err("unsupported field type");
}

// Overloaded with the ArgType version further down; the two lists of optional types are kept
// separately.
bool is_optional(FieldType t) {
  return t == FieldType::OptionalText || t == FieldType::OptionalWord || t == FieldType::OptionalRecord;
}

// The record rebuilt from its listed fields, in declaration order; the first
// fault in that order is the message.
Result<json::Json> read_record(const json::Json& v, const RecordSpec& spec) {
  // A non-object is reported against the record's name, for example "expected struct
  // CreateRequest".
  if (!v.is_object()) return err(json::invalid_type(v, spec.name));
  json::Json out = json::Json::object();
  for (const auto& f : spec.fields) {
    // Only listed keys are looked up, so any other members of the input are dropped from `out`.
    auto it = v.find(std::string(f.key));
    // Null counts as absent only for optional fields, which are then left out of `out` entirely. A
    // null required field falls through to `read_field` and fails there as an invalid type, not as
    // a missing field.
    if (it == v.end() || (it->is_null() && is_optional(f.type))) {
      if (is_optional(f.type)) continue;
      return err(fmt::format("missing field `{}`", f.key));
    }
    auto value = read_field(*it, f);
    if (!value) return value;
    out[std::string(f.key)] = std::move(*value);
  }
  return out;
}

// Converts one present value (not missing) to its type, into `out`; the error
// is the conversion's message.
Status convert(const json::Json& v, const ArgSpec& spec, const Call& call, Args::Value& out) {
  // For optional types a null leaves `out` as `std::monostate`, so a null argument and an absent
  // one read the same through the accessors.
  const ArgType type = spec.type;
  switch (type) {
    case ArgType::Text:
      if (!v.is_string()) return err(json::invalid_type(v, expected_text(type)));
      out = v.get<std::string>();
      return {};
    case ArgType::OptionalText:
      if (v.is_null()) return {};
      if (!v.is_string()) return err(json::invalid_type(v, expected_text(type)));
      out = v.get<std::string>();
      return {};
    case ArgType::U16:
    case ArgType::U32:
    case ArgType::U64:
    case ArgType::OptionalU64: {
      if (type == ArgType::OptionalU64 && v.is_null()) return {};
      auto n = to_unsigned(v, type);
      if (!n) return err(std::move(n).error());
      out = *n;
      return {};
    }
    case ArgType::Bool:
      if (!v.is_boolean()) return err(json::invalid_type(v, expected_text(type)));
      out = v.get<bool>();
      return {};
    case ArgType::Object:
      if (!v.is_object()) return err(json::invalid_type(v, expected_text(type)));
      out = v;
      return {};
    case ArgType::Array:
      if (!v.is_array()) return err(json::invalid_type(v, expected_text(type)));
      out = v;
      return {};
    case ArgType::OptionalValue:
      // OptionalValue accepts any non-null JSON without checking its kind.
      if (!v.is_null()) out = v;
      return {};
    case ArgType::OptionalObject:
      if (v.is_null()) return {};
      if (!v.is_object()) return err(json::invalid_type(v, expected_text(type)));
      out = v;
      return {};
    case ArgType::OptionalArray:
      if (v.is_null()) return {};
      if (!v.is_array()) return err(json::invalid_type(v, expected_text(type)));
      out = v;
      return {};
    case ArgType::HistoryAction:
      return read_word(v, type, {"back", "forward", "reload"}, out);
    case ArgType::Destination:
      return read_word(v, type, {"unpublished", "share", "live", "existing"}, out);
    case ArgType::Bounds: {
      // Four required numbers and an optional page width; other members are ignored.
      if (!v.is_object()) return err(json::invalid_type(v, expected_text(type)));
      // The keys are checked in this order, so the first problem in the list is the one reported;
      // if both y and height are missing, the error names `y`.
      for (const char* key : {"x", "y", "width", "height", "desktopWidth"}) {
        auto it = v.find(key);
        bool optional = std::string_view(key) == "desktopWidth";
        if (it == v.end() || (optional && it->is_null())) {
          if (optional) continue;
          return err(fmt::format("missing field `{}`", key));
        }
        // Integers and floats both pass, since only is_number is checked.
        if (!it->is_number()) return err(json::invalid_type(*it, "f64"));
      }
      // The whole object is stored, including any members that were not checked.
      out = v;
      return {};
    }
    case ArgType::PtyKind: {
      // Tagged by its member "kind"; other members are ignored.
      if (!v.is_object()) return err(json::invalid_type(v, expected_text(type)));
      auto tag = v.find("kind");
      if (tag == v.end()) return err("missing field `kind`");
      if (!tag->is_string()) return err(json::invalid_type(*tag, "variant identifier"));
      const auto& word = tag->get_ref<const std::string&>();
      if (word != "theme_dev" && word != "shell") {
        return err(fmt::format("unknown variant `{}`, expected `shell` or `theme_dev`", word));
      }
      out = v;
      return {};
    }
    case ArgType::Channel: {
      // Without a resolver, every channel value is rejected with the same text an unresolvable
      // value gets.
      if (!call.channels) return err(fmt::format("invalid channel value {}", json::compact(v)));
      auto ch = call.channels->resolve(v);
      if (!ch) return err(std::move(ch).error());
      // A resolver can fail with its own message, which is passed on, or succeed with a null
      // channel, which is treated as invalid here.
      if (!*ch) return err(fmt::format("invalid channel value {}", json::compact(v)));
      out = std::move(*ch);
      return {};
    }
    case ArgType::Decision: {
      // Validation is left entirely to `from_json`, and its error text becomes the message.
      auto d = agent::ApprovalDecision::from_json(v);
      if (!d) return err(std::move(d).error());
      out = std::move(*d);
      return {};
    }
    case ArgType::Record:
    case ArgType::OptionalRecord: {
      if (type == ArgType::OptionalRecord && v.is_null()) return {};
      // `spec.record` must be non-null for record arguments.
      auto r = read_record(v, *spec.record);
      if (!r) return err(std::move(r).error());
      out = std::move(*r);
      return {};
    }
    case ArgType::OptionalTextList: {
      if (v.is_null()) return {};
      if (!v.is_array()) return err(json::invalid_type(v, expected_text(type)));
      // The first non-string element is rejected, and the message describes that element rather
      // than the whole array.
      for (const auto& item : v)
        if (!item.is_string()) return err(json::invalid_type(item, expected_text(ArgType::Text)));
      out = v;
      return {};
    }
    case ArgType::OptionalRecordList: {
      if (v.is_null()) return {};
      // A temporary FieldSpec reuses the RecordList case of `read_field`, so a non-array is
      // reported as "expected a sequence".
      auto r = read_field(v, FieldSpec{spec.key, FieldType::RecordList, spec.record});
      if (!r) return err(std::move(r).error());
      out = std::move(*r);
      return {};
    }
  }
  return err("unsupported argument type");
}

// This must name the same types that `convert` accepts as null; an absent argument of any other
// type is reported as a missing key.
bool is_optional(ArgType t) {
  return t == ArgType::OptionalText || t == ArgType::OptionalU64 || t == ArgType::OptionalValue ||
         t == ArgType::OptionalObject || t == ArgType::OptionalArray || t == ArgType::OptionalRecord ||
         t == ArgType::OptionalRecordList || t == ArgType::OptionalTextList;
}

}  // namespace

// The payload is checked inside the loop, so a command that declares no arguments accepts any
// payload, raw bytes included. With a non-object payload, every required key is missing and every
// optional key reads as none.
Result<Args> read_args(const CommandSpec& spec, const Call& call) {
  Args args;
  for (const auto& a : spec.args) {
    if (std::holds_alternative<RawBytes>(call.payload)) return err(bytes_payload_error(spec.name, a.key));
    const auto& obj = std::get<json::Json>(call.payload);
    const json::Json* v = nullptr;
    if (obj.is_object()) {
      auto it = obj.find(std::string(a.key));
      if (it != obj.end()) v = &*it;
    }
    if (!v) {
      if (is_optional(a.type)) {
        // Records an empty slot so that `at()` finds the key; the optional accessors then report
        // none and the others throw.
        args.add_none(a.key);
        continue;
      }
      return err(missing_key_error(spec.name, a.key));
    }
    Args::Value value;
    // Wraps `convert`'s message with the key and command name in the "invalid args" form.
    if (auto s = convert(*v, a, call, value); !s) return err(invalid_args_error(spec.name, a.key, s.error()));
    args.add(a.key, std::move(value));
  }
  return args;
}

// Linear scan in declaration order; if a key appears twice, the first entry wins.
const Args::Value& Args::at(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return v;
  }
  throw std::logic_error(fmt::format("argument {} is not declared", key));
}

namespace {
// `std::get_if` yields null when the variant holds another alternative, so a mismatch throws
// instead of returning a wrong value.
template <class T>
const T& as(const Args::Value& v, std::string_view key) {
  if (const T* p = std::get_if<T>(&v)) return *p;
  throw std::logic_error(fmt::format("argument {} read as the wrong type", key));
}
}  // namespace

const std::string& Args::text(std::string_view key) const { return as<std::string>(at(key), key); }
// U16, U32 and U64 arguments are all stored as uint64_t, so this one accessor serves all three.
std::uint64_t Args::integer(std::string_view key) const { return as<std::uint64_t>(at(key), key); }
bool Args::boolean(std::string_view key) const { return as<bool>(at(key), key); }
// Serves every argument stored as JSON: Object, Array, Record, Bounds, PtyKind, OptionalTextList
// and record lists. Word arguments such as HistoryAction are stored as strings and are read with
// `text`.
const json::Json& Args::value(std::string_view key) const { return as<json::Json>(at(key), key); }
const std::shared_ptr<Channel>& Args::channel(std::string_view key) const {
  return as<std::shared_ptr<Channel>>(at(key), key);
}
const agent::ApprovalDecision& Args::decision(std::string_view key) const {
  return as<agent::ApprovalDecision>(at(key), key);
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
  const auto& v = at(key);
  // An empty slot covers both an absent argument and a JSON null.
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return as<std::string>(v, key);
}

std::optional<std::uint64_t> Args::optional_u64(std::string_view key) const {
  const auto& v = at(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return as<std::uint64_t>(v, key);
}

const json::Json* Args::optional_value(std::string_view key) const {
  const auto& v = at(key);
  if (std::holds_alternative<std::monostate>(v)) return nullptr;
  // The pointer points into this Args and is valid only while it lives.
  return &as<json::Json>(v, key);
}

}  // namespace quillmark::dispatch
