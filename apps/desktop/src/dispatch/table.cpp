/*
 * Declares the command table as static data. Each entry gives a command's name, its arguments in
 * reading order with their types, the kStateName of each shared object it uses, its kind and, for
 * the preview commands, a queue. Record arguments point at specs in one static Records object, so
 * the table and the nested records share those addresses for the program's life. find_command
 * builds a name index once, on first use, while find_record scans the record specs. expected_text
 * gives the wording that conversion errors use for each argument type.
 */
#include "dispatch/table.hpp"

#include <string>
#include <unordered_map>

namespace quillmark::dispatch {

namespace {

// These are kStateName values as the shared types spell them. AppState::has compares names byte
// for byte, so a listed name only matches a type that declares exactly this text.
constexpr std::string_view Account = "account::Account";
constexpr std::string_view PtyManager = "pty::PtyManager";
constexpr std::string_view RunningTurns = "commands::agent::RunningTurns";
constexpr std::string_view AiSessions = "commands::agent::AiSessions";
constexpr std::string_view LevelCache = "commands::agent::LevelCache";
constexpr std::string_view PendingUpdate = "updater::PendingUpdate";
constexpr std::string_view PendingApprovals = "agent::PendingApprovals";
constexpr std::string_view PreviewServer = "preview::PreviewServer";
constexpr std::string_view PickArmed = "preview::PickArmed";

using T = ArgType;
// One-letter aliases keep each table row short; I, S and A stand for the three kinds.
constexpr Kind I = Kind::Inline;
constexpr Kind S = Kind::Synchronous;
constexpr Kind A = Kind::Asynchronous;
// The queue of the commands that act on the preview's web view.
constexpr std::string_view Preview = "preview";

using F = FieldType;

// The records of the table's arguments. Nested ones are declared first.
struct Records {
  // Nested records come first, so the pointer a later field stores, such as create_request's
  // sourceTheme to source_theme, names a member that is already built.
  RecordSpec source_theme{"struct SourceTheme", {{"id", F::U64}, {"name", F::Text}, {"role", F::Text}}};
  RecordSpec create_request{"struct CreateRequest",
                            {{"name", F::Text},
                             {"brief", F::OptionalText},
                             {"storeDomain", F::OptionalText},
                             {"sourceTheme", F::OptionalRecord, &source_theme}}};
  // A Word field: reason must be one of the listed words, and enum FeedbackReason is the name kept
  // with them to describe that set.
  RecordSpec ai_feedback{
      "struct AiFeedback",
      {{"reason", F::Word, nullptr,
        {"not_what_i_asked", "looks_wrong", "broke_something", "changed_my_mind", "other"}, "enum FeedbackReason"},
       {"note", F::Text},
       {"request", F::Text},
       {"reply", F::Text},
       {"model", F::Text}}};
  RecordSpec note{"struct Note",
                  {{"id", F::Text}, {"text", F::Text}, {"kind", F::Text}, {"by", F::Text}, {"at", F::U64}}};
  // notes is a RecordList of Note, so each array element is read by the note spec above.
  RecordSpec store_notes{"struct StoreNotes", {{"brief", F::Text}, {"notes", F::RecordList, &note}}};
  // permissions may be missing, but when present it must be one of the four PermissionMode words.
  RecordSpec turn_options{"struct TurnOptions",
                          {{"aiModel", F::OptionalText},
                           {"aiEffort", F::OptionalText},
                           {"permissions", F::OptionalWord, nullptr,
                            {"supervised", "accept_edits", "auto", "full_access"}, "enum PermissionMode"}}};
  RecordSpec attachment{"struct Attachment",
                        {{"name", F::Text},
                         {"kind", F::Word, nullptr, {"image", "text"}, "enum AttachmentKind"},
                         {"mime", F::Text},
                         {"data", F::Text},
                         {"preview", F::OptionalText}}};
};

// A function-local static is built once, on the first call, and lives for the whole program, so
// the pointers to its members stored in the table stay valid.
const Records& records() {
  static const Records r;
  return r;
}

// records() runs first, so every record pointer written into the table refers to the static
// Records object.
const std::vector<CommandSpec>& table() {
  const Records& rec = records();
  // Row layout is name, arguments, state names, kind and optional queue. For example, pty_write
  // takes a U32 id and Text data, uses PtyManager and runs synchronously. The preview rows carry
  // the Preview queue, except preview_pages, which runs without one.
  static const std::vector<CommandSpec> t = {
      {"app_info", {}, {}, I},
      {"frontend_log", {{"message", T::Text}}, {}, I},
      {"store_save_password", {{"domain", T::Text}, {"password", T::Text}}, {}, I},
      {"section_templates_list", {{"projectId", T::Text}}, {}, I},
      {"sign_in", {}, {Account}, A},
      {"sign_out", {}, {Account}, A},
      {"account_status", {}, {Account}, A},
      {"account_code_start", {{"email", T::Text}}, {Account}, A},
      {"account_code_verify", {{"challengeId", T::Text}, {"code", T::Text}}, {Account}, A},
      {"account_export", {}, {Account}, A},
      {"account_delete", {{"confirm", T::Text}}, {Account}, A},
      {"open_portal", {}, {Account}, A},
      {"update_check", {}, {PendingUpdate}, A},
      {"update_install", {{"onEvent", T::Channel}}, {PendingUpdate}, A},
      {"projects_list", {}, {}, S},
      {"project_create", {{"request", T::Record, &rec.create_request}}, {}, A},
      {"project_set_store", {{"projectId", T::Text}, {"store", T::Text}}, {}, S},
      {"project_open_file", {{"projectId", T::Text}, {"path", T::Text}}, {}, S},
      {"runtime_status", {}, {}, S},
      {"runtime_install", {{"onEvent", T::Channel}}, {}, A},
      {"env_check", {}, {}, A},
      {"store_normalize", {{"input", T::Text}}, {}, S},
      {"open_shopify_login", {{"url", T::Text}}, {}, S},
      {"store_check", {{"store", T::Text}}, {}, A},
      {"store_themes", {{"store", T::Text}}, {}, A},
      {"store_data_connect", {{"store", T::Text}}, {}, A},
      {"store_data_status", {{"store", T::Text}}, {}, A},
      {"stores_overview", {}, {}, A},
      {"store_thumbnail_save", {{"projectId", T::Text}}, {}, A},
      {"store_summary", {{"projectId", T::Text}}, {}, A},
      {"store_ideas", {{"projectId", T::Text}}, {}, S},
      {"store_notes", {{"projectId", T::Text}}, {}, S},
      {"store_notes_save", {{"projectId", T::Text}, {"notes", T::Record, &rec.store_notes}}, {}, A},
      {"agent_send",
       {{"projectId", T::Text},
        {"chatId", T::Text},
        {"prompt", T::Text},
        {"attachments", T::OptionalRecordList, &rec.attachment},
        {"options", T::OptionalRecord, &rec.turn_options},
        {"onEvent", T::Channel}},
       {RunningTurns, AiSessions, Account, LevelCache, PendingApprovals},
       A},
      {"agent_interrupt", {{"projectId", T::Text}}, {PendingApprovals, AiSessions}, S},
      {"agent_steer", {{"projectId", T::Text}, {"text", T::Text}}, {AiSessions}, S},
      {"agent_approve", {{"requestId", T::Text}, {"decision", T::Decision}}, {PendingApprovals}, S},
      {"ai_feedback", {{"projectId", T::Text}, {"feedback", T::Record, &rec.ai_feedback}}, {Account}, A},
      {"ai_levels", {}, {Account, LevelCache}, A},
      {"chat_list", {{"projectId", T::Text}}, {}, S},
      {"chat_load", {{"projectId", T::Text}, {"chatId", T::Text}, {"pictures", T::OptionalValue}}, {}, S},
      {"chat_save_items", {{"projectId", T::Text}, {"chatId", T::Text}, {"items", T::Array}}, {}, S},
      {"chat_rename", {{"projectId", T::Text}, {"chatId", T::Text}, {"title", T::Text}}, {}, S},
      {"chat_delete", {{"projectId", T::Text}, {"chatId", T::Text}}, {RunningTurns}, S},
      {"checkpoint_undo", {{"projectId", T::Text}, {"sha", T::Text}}, {RunningTurns}, A},
      {"history_list", {{"projectId", T::Text}}, {}, A},
      {"theme_check", {{"projectId", T::Text}}, {}, A},
      {"sections_outline", {{"projectId", T::Text}}, {}, A},
      {"deploy_history", {{"projectId", T::Text}}, {}, S},
      {"deploy_preflight", {{"projectId", T::Text}}, {}, A},
      {"deploy_push",
       {{"projectId", T::Text},
        {"destination", T::Destination},
        {"name", T::Text},
        {"confirm", T::OptionalText},
        {"themeId", T::OptionalU64}},
       {RunningTurns},
       A},
      {"deploy_publish", {{"projectId", T::Text}, {"themeId", T::U64}, {"confirm", T::OptionalText}}, {}, A},
      {"deploy_pull_editor", {{"projectId", T::Text}, {"paths", T::OptionalTextList}}, {RunningTurns}, A},
      {"deploy_open", {{"projectId", T::Text}, {"url", T::Text}}, {}, S},
      {"pty_spawn",
       {{"projectId", T::Text}, {"kind", T::PtyKind}, {"cols", T::U16}, {"rows", T::U16}, {"onEvent", T::Channel}},
       {PtyManager},
       S},
      {"pty_write", {{"id", T::U32}, {"data", T::Text}}, {PtyManager}, S},
      {"pty_resize", {{"id", T::U32}, {"cols", T::U16}, {"rows", T::U16}}, {PtyManager}, S},
      {"pty_kill", {{"id", T::U32}}, {PtyManager}, S},
      {"storefront_password_save", {{"projectId", T::Text}, {"password", T::Text}}, {}, S},
      {"store_auth_spawn",
       {{"store", T::Text}, {"cols", T::U16}, {"rows", T::U16}, {"onEvent", T::Channel}},
       {PtyManager},
       S},
      {"preview_open", {{"url", T::Text}, {"bounds", T::Bounds}}, {PreviewServer}, A, Preview},
      {"preview_set_bounds", {{"bounds", T::Bounds}}, {}, A, Preview},
      {"preview_close", {}, {}, A, Preview},
      {"preview_mark", {{"sectionId", T::OptionalText}}, {}, A, Preview},
      {"preview_navigate", {{"path", T::Text}}, {PreviewServer}, A, Preview},
      {"preview_history", {{"action", T::HistoryAction}}, {}, A, Preview},
      {"preview_open_in_browser", {}, {PreviewServer}, A, Preview},
      {"preview_inspect", {{"on", T::Bool}, {"labels", T::OptionalValue}}, {PickArmed}, A, Preview},
      {"preview_pages", {}, {PreviewServer}, A},
      {"inspector_select", {{"sectionId", T::Text}, {"element", T::OptionalObject}}, {PickArmed}, S},
      {"inspector_cancel", {}, {PickArmed}, S},
  };
  // The same static vector comes back on every call, so a span or pointer into it never dangles.
  return t;
}

}  // namespace

// The span views the static vector; its size is the number of rows in the table.
std::span<const CommandSpec> command_table() { return table(); }

// A linear scan over the seven record specs, compared by name without the struct prefix.
const RecordSpec* find_record(std::string_view name) {
  const Records& r = records();
  for (const RecordSpec* spec : {&r.source_theme, &r.create_request, &r.ai_feedback, &r.note, &r.store_notes,
                                 &r.turn_options, &r.attachment}) {
    // The leading "struct " is dropped from the spec name before comparing, so "struct StoreNotes"
    // matches the query StoreNotes. A query that keeps the prefix, or differs in case, finds
    // nothing.
    if (spec->name.substr(std::string_view("struct ").size()) == name) return spec;
  }
  return nullptr;
}

const CommandSpec* find_command(std::string_view name) {
  // The index is built once, on the first call, from the static table. Its string_view keys and
  // entry pointers point into static data. If a name repeats, emplace keeps the first entry.
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandSpec*> m;
    for (const auto& c : table()) m.emplace(c.name, &c);
    return m;
  }();
  // Lookup is exact: "pty_write" finds the synchronous entry with a U32 id and Text data, while
  // "Pty_write" or a name with a trailing space gives nullptr.
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// Maps each argument type to the wording used in conversion errors. Optional types share their
// base wording, so OptionalU64 reads as u64.
std::string_view expected_text(ArgType type) {
  switch (type) {
    case T::Text:
    case T::OptionalText:
      return "a string";
    case T::U16:
      return "u16";
    case T::U32:
      return "u32";
    case T::U64:
    case T::OptionalU64:
      return "u64";
    case T::Bool:
      return "a boolean";
    case T::Object:
    case T::OptionalObject:
      return "a map";
    case T::Array:
    case T::OptionalArray:
      return "a sequence";
    case T::Channel:
      return "a channel";
    case T::Decision:
      return "enum ApprovalDecision";
    case T::OptionalValue:
      return "any value";
    case T::HistoryAction:
      return "enum HistoryAction";
    case T::Destination:
      return "enum Destination";
    case T::PtyKind:
      return "internally tagged enum PtyKind";
    case T::Bounds:
      return "struct Bounds";
    case T::Record:
    case T::OptionalRecord:
      return "a record";  // the readers name the record itself
    case T::OptionalRecordList:
    case T::OptionalTextList:
      return "a sequence";
  }
  // Only reached for a value outside the enumerators, since every listed case returns.
  return "a value";
}

}  // namespace quillmark::dispatch
