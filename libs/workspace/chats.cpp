#include "workspace/chats.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "workspace/records.hpp"

namespace quillmark::chats {
namespace {

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

Result<std::vector<nlohmann::json>> optional_array(const json::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::vector<nlohmann::json>{};
  if (!it->is_array()) return err(std::string("field `") + key + "` is not an array");
  return it->get<std::vector<nlohmann::json>>();
}

// Reads only the members a chat list needs, without building the transcript.
class HeadReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> id, title;
  std::optional<std::uint64_t> updated_at;
  bool bad = false;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t v) override {
    if (depth_ == 1 && key_ == "updatedAt") {
      updated_at = v;
      return true;
    }
    return scalar();
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& s) override {
    if (depth_ == 1 && key_ == "id") id = s;
    else if (depth_ == 1 && key_ == "title") title = s;
    else return scalar();
    return true;
  }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override {
    if (depth_ == 1) wrong_type_if_named();
    ++depth_;
    return !bad;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) bad = true;
    if (depth_ == 1) wrong_type_if_named();
    ++depth_;
    return !bad;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      if (!seen_.insert(k).second) bad = true;
      key_ = k;
    }
    return !bad;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    bad = true;
    return false;
  }

 private:
  bool scalar() {
    if (depth_ == 0) bad = true;
    if (depth_ == 1) wrong_type_if_named();
    return !bad;
  }
  void wrong_type_if_named() {
    if (key_ == "id" || key_ == "title" || key_ == "updatedAt") bad = true;
  }
  int depth_ = 0;
  std::string key_;
  std::set<std::string> seen_;
};

std::optional<Head> read_head(const std::filesystem::path& file) {
  auto text = fs::read_file(file);
  if (!text || !*text || !text::is_valid_utf8(**text)) return std::nullopt;
  HeadReader reader;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(**text, &reader);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (!ok || reader.bad || !reader.id || !reader.title || !reader.updated_at) return std::nullopt;
  if (!is_chat_id(*reader.id)) return std::nullopt;
  return Head{std::move(*reader.id), std::move(*reader.title), *reader.updated_at};
}

// Modification time as (seconds, nanoseconds); the epoch when unreadable.
std::pair<std::int64_t, long> modified(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {0, 0};
  return {static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

// The chat at `path`, read while its lock is held by the caller.
Result<std::optional<Chat>> load_at(const std::filesystem::path& path) {
  auto text = fs::read_file(path);
  if (!text) return err(text.error());
  if (!*text) return std::optional<Chat>{};
  if (!text::is_valid_utf8(**text)) return err(kNotUtf8);
  auto chat = from_text(**text);
  if (!chat) return err("couldn't read this chat: " + chat.error());
  return std::optional<Chat>(std::move(*chat));
}

// Steps of a save while the chat's lock is held. `check_old`: look whether the
// file being replaced is unreadable, so that it is kept aside first.
Status save_at(const std::filesystem::path& path, Chat& chat, const Clock& clock, bool check_old) {
  if (chat.items.size() > kMaxItems)
    chat.items.erase(chat.items.begin(), chat.items.end() - static_cast<std::ptrdiff_t>(kMaxItems));
  chat.updated_at = clock.unix_seconds();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return err(ec.message());
  bool keep_old = false;
  if (check_old) keep_old = records::read_record<Chat>(path, from_text).unreadable;
  return records::write_replacing(path, to_text(chat), keep_old);
}

// A chat as listed: its head and its file's modification time.
struct Listed {
  Head head;
  std::pair<std::int64_t, long> mtime;
};

// The project's chats, newest first: updatedAt, then file time, then folder order.
Result<std::vector<Listed>> list_entries(const std::filesystem::path& chats, std::string_view project_id) {
  auto dir = project_dir(chats, project_id);
  if (!dir) return err("invalid project");
  std::vector<Listed> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& file = it->path();
    std::string name = file.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || name.compare(dot + 1, std::string::npos, "json") != 0) continue;
    auto head = read_head(file);
    if (!head) continue;
    entries.push_back(Listed{std::move(*head), modified(file)});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) {
    if (a.head.updated_at != b.head.updated_at) return a.head.updated_at > b.head.updated_at;
    return a.mtime > b.mtime;
  });
  return entries;
}

// Deletes the project's chats beyond the newest kMaxChats; failures are ignored.
// A chat whose file changed since the listing was saved again meanwhile: it is
// now among the newest and stays.
void drop_oldest(const std::filesystem::path& chats, std::string_view project_id) {
  auto entries = list_entries(chats, project_id);
  if (!entries) return;
  for (std::size_t i = kMaxChats; i < entries->size(); ++i) {
    const Listed& listed = (*entries)[i];
    auto path = chat_path(chats, project_id, listed.head.id);
    if (!path) continue;
    std::lock_guard<std::mutex> guard(fs::lock_for(*path));
    auto now = read_head(*path);
    if (now && (now->updated_at != listed.head.updated_at || modified(*path) != listed.mtime)) continue;
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }
}

const char* const kGlancePictures[] = {"before", "after", "phone"};
const char* const kAttachmentPictures[] = {"thumb", "full"};

std::string_view kind_of(const nlohmann::json& item) {
  if (!item.is_object()) return {};
  auto kind = item.find("kind");
  return kind != item.end() && kind->is_string() ? std::string_view(kind->get_ref<const std::string&>())
                                                 : std::string_view();
}

// Calls visit(holder, key, twin) for each place of a picture in `item`: a
// glance card's "before", "after" and "phone", an attachment's "thumb" and
// "full". `twin` is the object holding the same picture in `other` (an item of
// the same kind; for an attachment, the one at the same place with the same
// key), or null.
template <class Visit>
void for_each_picture(nlohmann::json& item, const nlohmann::json* other, Visit&& visit) {
  std::string_view kind = kind_of(item);
  if (other && kind_of(*other) != kind) other = nullptr;
  if (kind == "glance") {
    for (const char* key : kGlancePictures) visit(item, key, other);
  } else if (kind == "user") {
    auto attachments = item.find("attachments");
    if (attachments == item.end() || !attachments->is_array()) return;
    const nlohmann::json* others = nullptr;
    if (other) {
      auto it = other->find("attachments");
      if (it != other->end() && it->is_array()) others = &*it;
    }
    for (std::size_t j = 0; j < attachments->size(); ++j) {
      nlohmann::json& a = (*attachments)[j];
      if (!a.is_object()) continue;
      const nlohmann::json* twin = others && j < others->size() ? &(*others)[j] : nullptr;
      if (twin && (!twin->is_object() || twin->value("key", nlohmann::json()) != a.value("key", nlohmann::json())))
        twin = nullptr;
      for (const char* key : kAttachmentPictures) visit(a, key, twin);
    }
  }
}

// The page saves a chat it read without pictures with each picture it has not
// got still marked `true`: the mark takes the stored picture of the item at the
// same place, of the same kind. A mark with no stored picture to take goes (a
// glance's picture becomes null, an attachment's is left out); the item stays.
void keep_marked_pictures(std::vector<nlohmann::json>& items, const std::vector<nlohmann::json>& stored) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const nlohmann::json* old = i < stored.size() ? &stored[i] : nullptr;
    for_each_picture(items[i], old, [](nlohmann::json& holder, const char* key, const nlohmann::json* twin) {
      auto it = holder.find(key);
      if (it == holder.end() || !it->is_boolean() || !it->get<bool>()) return;
      if (twin) {
        auto from = twin->find(key);
        if (from != twin->end() && from->is_string()) {
          *it = *from;
          return;
        }
      }
      if (kind_of(holder) == "glance") *it = nullptr;
      else holder.erase(it);
    });
  }
}

// Load, change and save one existing chat under its lock.
template <class Change>
Status update_existing(const std::filesystem::path& chats, std::string_view project_id, std::string_view chat_id,
                       const Clock& clock, bool missing_is_error, Change&& change) {
  auto path = chat_path(chats, project_id, chat_id);
  if (!path) return err(path.error());
  {
    std::lock_guard<std::mutex> guard(fs::lock_for(*path));
    auto loaded = load_at(*path);
    if (!loaded) return err(loaded.error());
    if (!*loaded) {
      if (missing_is_error) return err("This chat doesn't exist.");
      return {};
    }
    Chat chat = std::move(**loaded);
    if (auto s = change(chat); !s) return s;
    if (auto s = save_at(*path, chat, clock, false); !s) return s;
  }
  drop_oldest(chats, project_id);
  return {};
}

}  // namespace

bool is_project_id(std::string_view id) {
  if (id.empty() || id.size() > 100) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return ascii_alnum(c) || c == '-' || c == '_'; });
}

bool is_chat_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::filesystem::path chats_dir(const std::filesystem::path& data_dir) { return data_dir / "chats"; }

Result<std::filesystem::path> project_dir(const std::filesystem::path& chats, std::string_view project_id) {
  if (!is_project_id(project_id)) return err("invalid project");
  return chats / std::string(project_id);
}

Result<std::filesystem::path> chat_path(const std::filesystem::path& chats, std::string_view project_id,
                                        std::string_view chat_id) {
  if (!is_chat_id(chat_id)) return err("invalid chat id");
  auto dir = project_dir(chats, project_id);
  if (!dir) return err(dir.error());
  return *dir / (std::string(chat_id) + ".json");
}

std::string to_text(const Chat& chat) {
  auto array = [](const std::vector<nlohmann::json>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out += ',';
      out += json::compact(values[i]);
    }
    return out + "]";
  };
  return "{\"id\":" + json::escape_string(chat.id) + ",\"title\":" + json::escape_string(chat.title) +
         ",\"createdAt\":" + std::to_string(chat.created_at) + ",\"updatedAt\":" + std::to_string(chat.updated_at) +
         ",\"items\":" + array(chat.items) + ",\"aiHistory\":" + array(chat.ai_history) + "}";
}

Result<Chat> from_text(std::string_view text) {
  if (!text::is_valid_utf8(text)) return err(kNotUtf8);
  auto parsed = json::parse_strict(text);
  if (!parsed) return err(parsed.error());
  if (!parsed->is_object()) return err("expected a JSON object");
  Chat chat;
  auto id = json::get_string(*parsed, "id");
  if (!id) return err(id.error());
  auto title = json::get_string(*parsed, "title");
  if (!title) return err(title.error());
  auto created = json::get_u64(*parsed, "createdAt");
  if (!created) return err(created.error());
  auto updated = json::get_u64(*parsed, "updatedAt");
  if (!updated) return err(updated.error());
  auto items = optional_array(*parsed, "items");
  if (!items) return err(items.error());
  auto history = optional_array(*parsed, "aiHistory");
  if (!history) return err(history.error());
  chat.id = std::move(*id);
  chat.title = std::move(*title);
  chat.created_at = *created;
  chat.updated_at = *updated;
  chat.items = std::move(*items);
  chat.ai_history = std::move(*history);
  return chat;
}

void drop_pictures(std::vector<nlohmann::json>& items) {
  for (auto& item : items)
    for_each_picture(item, nullptr, [](nlohmann::json& holder, const char* key, const nlohmann::json*) {
      auto it = holder.find(key);
      if (it != holder.end() && it->is_string()) *it = true;
    });
}

Result<std::optional<Chat>> load(const std::filesystem::path& chats, std::string_view project_id,
                                 std::string_view chat_id) {
  auto path = chat_path(chats, project_id, chat_id);
  if (!path) return err(path.error());
  return load_at(*path);
}

Status save(const std::filesystem::path& chats, std::string_view project_id, Chat& chat, const Clock& clock) {
  auto path = chat_path(chats, project_id, chat.id);
  if (!path) return err(path.error());
  {
    std::lock_guard<std::mutex> guard(fs::lock_for(*path));
    if (auto s = save_at(*path, chat, clock, true); !s) return s;
  }
  drop_oldest(chats, project_id);
  return {};
}

Status save_items(const std::filesystem::path& chats, std::string_view project_id, std::string_view chat_id,
                  std::vector<nlohmann::json> items, const Clock& clock) {
  return update_existing(chats, project_id, chat_id, clock, false, [&](Chat& chat) -> Status {
    keep_marked_pictures(items, chat.items);
    chat.items = std::move(items);
    return {};
  });
}

Status rename(const std::filesystem::path& chats, std::string_view project_id, std::string_view chat_id,
              std::string_view title, const Clock& clock) {
  return update_existing(chats, project_id, chat_id, clock, true, [&](Chat& chat) -> Status {
    std::string trimmed = text::trim(title);
    if (trimmed.empty()) return err("Give the chat a name.");
    chat.title = text::take_chars(trimmed, kMaxTitleChars);
    return {};
  });
}

Result<std::vector<Head>> list(const std::filesystem::path& chats, std::string_view project_id) {
  auto entries = list_entries(chats, project_id);
  if (!entries) return err(entries.error());
  std::vector<Head> heads;
  heads.reserve(entries->size());
  for (auto& e : *entries) heads.push_back(std::move(e.head));
  return heads;
}

Status remove(const std::filesystem::path& chats, std::string_view project_id, std::string_view chat_id) {
  auto path = chat_path(chats, project_id, chat_id);
  if (!path) return err(path.error());
  std::lock_guard<std::mutex> guard(fs::lock_for(*path));
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  if (ec) return err(ec.message());
  return {};
}

}  // namespace quillmark::chats
