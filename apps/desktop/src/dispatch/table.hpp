#pragma once
// The command table: every command the interface may call, declared once with
// its argument keys and types (in reading order), the shared state it uses and
// its kind. Bodies are registered by name elsewhere (see dispatcher.hpp).
#include <span>
#include <string_view>
#include <vector>

namespace quillmark::dispatch {

enum class ArgType {
  Text,           // JSON string
  U16,            // non-negative integer without fraction, at most 65535 (cols, rows)
  U32,            // ... at most 2^32-1 (terminal ids)
  U64,            // ... at most 2^64-1 (theme ids)
  Bool,           // JSON boolean
  Object,         // JSON object; its shape is the body's to check
  Array,          // JSON array; its shape is the body's to check
  Channel,        // a channel of the calling page
  Decision,       // agent::ApprovalDecision
  OptionalText,   // missing or null: none; else a string
  OptionalU64,    // missing or null: none; else as U64
  OptionalValue,  // missing or null: none; else any JSON value
  OptionalObject, // missing or null: none; else a JSON object, its shape the body's to check
  OptionalArray,  // missing or null: none; else a JSON array, its shape the body's to check
  HistoryAction,  // one of the words "back", "forward", "reload" (read as text)
  Destination,    // one of the words "unpublished", "share", "live", "existing" (read as text)
  PtyKind,        // {"kind": "theme_dev"} or {"kind": "shell"} (read as the object)
  Bounds,         // {x, y, width, height: numbers; desktopWidth: number, null or absent} (read as the object)
  Record,              // a JSON object read field by field by its RecordSpec (read as the cleaned object)
  OptionalRecord,      // missing or null: none; else as Record
  OptionalRecordList,  // missing or null: none; else a JSON array of Records (read as the cleaned array)
  OptionalTextList,    // missing or null: none; else a JSON array of strings
};

// A record argument's fields, read by name. Fields the record does not list
// are ignored; an optional field that is missing or null is absent. What a
// body gets is the object rebuilt from the listed fields only, absent ones left
// out, so every member it finds has its declared type.
enum class FieldType {
  Text,
  OptionalText,
  U64,
  Word,          // one of `words`, as text
  OptionalWord,
  Record,        // a nested record (`record`)
  OptionalRecord,
  RecordList,    // a JSON array of `record`
};

struct RecordSpec;

struct FieldSpec {
  std::string_view key;
  FieldType type;
  const RecordSpec* record = nullptr;           // Record, OptionalRecord, RecordList
  std::vector<std::string_view> words = {};     // Word, OptionalWord
  std::string_view enum_name = {};              // Word, OptionalWord: "enum PermissionMode"
};

struct RecordSpec {
  std::string_view name;  // "struct CreateRequest", as the messages name it
  std::vector<FieldSpec> fields;
};

enum class Kind {
  Inline,        // synchronous, body given by the dispatcher's own modules
  Synchronous,   // runs on the delivering thread before dispatch returns
  Asynchronous,  // handed whole to a task on the executor
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  const RecordSpec* record = nullptr;  // Record, OptionalRecord, OptionalRecordList
};

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  std::vector<std::string_view> state;  // kStateName of each shared object used
  Kind kind;
  // Asynchronous commands of one queue run one after another, in the order
  // their calls arrive (the preview's: each acts on the one web view, and a
  // close must not overtake the open sent before it). Empty: none.
  std::string_view queue = {};
};

// All 71 commands.
std::span<const CommandSpec> command_table();
// The entry whose name equals `name` byte for byte, or nullptr.
const CommandSpec* find_command(std::string_view name);
// The records that arguments of the table take, by name ("CreateRequest",
// "SourceTheme", "AiFeedback", "StoreNotes", "Note", "TurnOptions",
// "Attachment"), or nullptr.
const RecordSpec* find_record(std::string_view name);
// What an argument type expects, as the conversion errors say it ("a string", "u16", ...).
std::string_view expected_text(ArgType type);

}  // namespace quillmark::dispatch
