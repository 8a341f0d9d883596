#pragma once
// agent_send: one merchant request from the page to a finished agent turn. It
// checks the attached files and the prompt, turns the chosen AI level into a
// model choice, loads or makes the chat, claims the project, commits what the
// merchant changed outside Quillmark, refreshes the store profile, runs the
// turn with its events going to the page, saves the chat's conversation,
// commits the turn's change as a checkpoint and releases the project.
//
// The pieces below are the command's checks, each answering the merchant's
// sentence on failure.
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "commands/agent/state.hpp"
#include "protocol/catalog.hpp"
#include "workspace/attachments.hpp"

namespace quillmark::turn {
struct TurnInputs;
}

namespace quillmark::commands::agent {

inline constexpr std::size_t kMaxAttachments = 6;
inline constexpr std::size_t kMaxNameChars = 100;
inline constexpr std::size_t kMaxTextBytes = 200'000;
inline constexpr std::size_t kMaxImageBytes = 5'242'880;
inline constexpr std::size_t kMaxPreviewBytes = 1'572'864;
inline constexpr std::size_t kMaxPromptChars = 100'000;
inline constexpr std::size_t kMaxTitleChars = 60;

inline constexpr const char* kTooManyFiles = "Attach at most 6 files per message.";
inline constexpr const char* kWriteFirst = "Write a message first (max 100k characters).";
inline constexpr const char* kSeeAttached = "See the attached files.";
inline constexpr const char* kUnknownLevel = "Unknown Quillmark AI level";
inline constexpr const char* kStillWorking = "Quillmark AI is still working on the last message.";
inline constexpr const char* kNewChat = "New chat";
// The turn's failed event when the turn itself broke off (an exception).
inline constexpr const char* kTurnBroke =
    "Something went wrong inside Quillmark, so this request stopped. What was changed so far is kept and can be "
    "undone.";
// The failed event's text when the chat cannot be saved after the turn, before the save's own error.
inline constexpr std::string_view kChatNotSaved = "couldn't save this chat: ";
inline constexpr std::string_view kDefaultLevel = "everyday";
inline constexpr std::string_view kAutoSpec = "auto:sonnet";

// The file name shown for an attachment: the part after the last "/" or "\",
// without control characters, `"`, `<`, `>` and backquotes, at most 100
// characters, trimmed, without leading dots; "attachment" when nothing is left.
std::string clean_attachment_name(std::string_view name);

// Cleans the name and checks the file: a text file loses its preview and
// becomes "text/plain"; an image's data (and preview) are decoded, measured,
// typed by their bytes and encoded anew.
Status check_attachment(attachments::Attachment& file);

// At most six files, then each file in order; the first failure is the answer.
Status check_attachments(std::vector<attachments::Attachment>& files);

// The request text: the prompt trimmed; "See the attached files." for an empty
// prompt with files; an empty prompt without files or one over 100,000
// characters is refused.
Result<std::string> request_text(std::string_view prompt, bool has_attachments);

// The model choice for level `level_id`: a level's spec ("ladder:" before two
// to four steps), else the id read as a catalog model with an optional listed
// effort, or "auto:sonnet" for "auto".
Result<std::string> resolve_level(const std::vector<Level>& levels, std::string_view level_id,
                                  const std::optional<std::string>& effort,
                                  const catalog::Catalog& catalog = catalog::load_catalog());

// A new chat's title: its first non-blank line trimmed, over 60 characters cut
// to 59 and "…"; "New chat" when every line is blank.
std::string chat_title(std::string_view text);

// Where agent_send runs its turn. Registered only by tests, which script the
// turn; without it the command runs the real turn with the program's tools.
struct TurnRunner {
  static constexpr const char* kStateName = "commands::agent::TurnRunner";
  // As turn::run: the inputs, the conversation, what the checkpoint commits.
  std::function<void(const turn::TurnInputs&, std::vector<json::Json>&, std::set<std::string>&)> run;
};

}  // namespace quillmark::commands::agent
