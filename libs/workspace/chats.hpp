#pragma once
// Chat files: one JSON file per chat under <data folder>/chats/<project id>/.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/result.hpp"

namespace quillmark::chats {

inline constexpr std::size_t kMaxItems = 1000;       // items kept per chat (the newest)
inline constexpr std::size_t kMaxChats = 200;        // chats kept per project (the newest)
inline constexpr std::size_t kMaxTitleChars = 80;    // a title set by rename

struct Chat {
  std::string id;
  std::string title;
  std::uint64_t created_at = 0;  // JSON "createdAt", Unix seconds
  std::uint64_t updated_at = 0;  // JSON "updatedAt", set by every save
  std::vector<nlohmann::json> items;       // the interface's transcript, oldest first, opaque
  std::vector<nlohmann::json> ai_history;  // JSON "aiHistory", the model conversation, opaque
};

// A chat as the chat list shows it.
struct Head {
  std::string id;
  std::string title;
  std::uint64_t updated_at = 0;
  bool operator==(const Head&) const = default;
};

// 1 to 100 bytes of ASCII letters, digits, "-" and "_".
bool is_project_id(std::string_view id);
// 8 to 64 bytes of lower-case ASCII letters, digits and "-".
bool is_chat_id(std::string_view id);

// <data folder>/chats
std::filesystem::path chats_dir(const std::filesystem::path& data_dir);
// <chats>/<project id>, or "invalid project".
Result<std::filesystem::path> project_dir(const std::filesystem::path& chats, std::string_view project_id);
// <chats>/<project id>/<chat id>.json; the chat id is tested first ("invalid chat id").
Result<std::filesystem::path> chat_path(const std::filesystem::path& chats, std::string_view project_id,
                                        std::string_view chat_id);

// A chat; none when it has no file; an error for a bad id, a read failure or
// "couldn't read this chat: <detail>".
Result<std::optional<Chat>> load(const std::filesystem::path& chats, std::string_view project_id,
                                 std::string_view chat_id);

// Keeps the newest 1000 items in `chat`, sets its updatedAt from `clock`, writes
// the file atomically (a file there that cannot be parsed is first kept aside as
// "<id>.json.unreadable-<time>"), then deletes the project's chats beyond the
// newest 200. Saves of one chat are serialised.
Status save(const std::filesystem::path& chats, std::string_view project_id, Chat& chat,
            const Clock& clock = system_clock());

// Replaces the items of an existing chat (success and no write when there is none).
// A picture given as the mark of drop_pictures, {"stored": "<digest>"}, takes
// the stored picture with that digest from a stored item of the same kind,
// wherever it stands; a bare `true` (a page of an earlier version) takes the
// picture at the same place only while the items line up with the stored ones.
// A mark with none to take is dropped (a glance's picture becomes null, an
// attachment's is left out); the item stays.
Status save_items(const std::filesystem::path& chats, std::string_view project_id, std::string_view chat_id,
                  std::vector<nlohmann::json> items, const Clock& clock = system_clock());

// The project's chats, newest first (updatedAt, then file time); "invalid project".
Result<std::vector<Head>> list(const std::filesystem::path& chats, std::string_view project_id);

// Removes a chat's file; success also when there was none.
Status remove(const std::filesystem::path& chats, std::string_view project_id, std::string_view chat_id);

// Gives an existing chat a new title (trimmed, at most 80 characters):
// "This chat doesn't exist.", "Give the chat a name.".
Status rename(const std::filesystem::path& chats, std::string_view project_id, std::string_view chat_id,
              std::string_view title, const Clock& clock = system_clock());

// Stored items with every picture (a glance card's "before", "after" and
// "phone", an attachment's "thumb" and "full") replaced by a mark naming it,
// {"stored": picture_digest(picture)}: a long chat can be drawn before its
// pictures have come, and saved with each picture still its own.
void drop_pictures(std::vector<nlohmann::json>& items);

// "<16 hexadecimal digits>:<length>": FNV-1a (64-bit) in four lanes over the
// text's UTF-16 code units (the unit at i goes to lane i mod 4), each lane
// finished by MurmurHash3's 64-bit finalizer; the lanes are then folded in
// order (each XORed in and multiplied by the FNV prime) and the fold finished
// by the same finalizer, so that texts differing only in their last few units
// (pictures made alike) differ in every bit. Then the number of code units.
// The page computes the same over its own strings. A digest is made and read
// by one build within one run, never stored.
std::string picture_digest(std::string_view text);

// The file's text: compact, members id, title, createdAt, updatedAt, items, aiHistory.
std::string to_text(const Chat& chat);
// Parses a chat file's text; the error is the parser's description.
Result<Chat> from_text(std::string_view text);

}  // namespace quillmark::chats
