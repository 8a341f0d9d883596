#include "workspace/chats.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_map>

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

template <class J>
std::string_view kind_of(J& item) {
  if (!item.is_object()) return {};
  auto kind = item.find("kind");
  return kind != item.end() && kind->is_string() ? std::string_view(kind->template get_ref<const std::string&>())
                                                 : std::string_view();
}

// Calls visit(holder, key, twin) for each place of a picture in `item` (a
// JSON value, const or not): a glance card's "before", "after" and "phone",
// an attachment's "thumb" and "full". `twin` is the object holding the same
// picture in `other` (an item of the same kind; for an attachment, the one at
// the same place with the same key), or null.
template <class J, class Visit>
void for_each_picture(J& item, const nlohmann::json* other, Visit&& visit) {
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
      J& a = (*attachments)[j];
      if (!a.is_object()) continue;
      const nlohmann::json* twin = others && j < others->size() ? &(*others)[j] : nullptr;
      if (twin && (!twin->is_object() || twin->value("key", nlohmann::json()) != a.value("key", nlohmann::json())))
        twin = nullptr;
      for (const char* key : kAttachmentPictures) visit(a, key, twin);
    }
  }
}

// The digest a mark of chat_load carries: {"stored": "<digest>"}.
const std::string* mark_digest(const nlohmann::json& value) {
  if (!value.is_object() || value.size() != 1) return nullptr;
  auto it = value.find("stored");
  return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool is_bare_mark(const nlohmann::json& value) { return value.is_boolean() && value.get<bool>(); }

// Whether `key` is a picture's place in an object of `kind` ("glance", or
// "attachment" for an attachment of a "user" item).
bool is_picture_key(std::string_view kind, std::string_view key) {
  auto among = [&](const auto& keys) { return std::find(std::begin(keys), std::end(keys), key) != std::end(keys); };
  if (kind == "glance") return among(kGlancePictures);
  if (kind == "attachment") return among(kAttachmentPictures);
  return false;
}

// Two values equal member for member, except that at a picture's place only
// whether a picture is there counts (a picture, a mark, or null).
bool same_but_pictures(const nlohmann::json& a, const nlohmann::json& b, std::string_view kind) {
  if (!a.is_object() || !b.is_object() || a.size() != b.size()) return a == b;
  for (auto it = a.begin(); it != a.end(); ++it) {
    auto other = b.find(it.key());
    if (other == b.end()) return false;
    if (is_picture_key(kind, it.key())) {
      if (it->is_null() != other->is_null()) return false;
    } else if (kind == "user" && it.key() == "attachments" && it->is_array() && other->is_array()) {
      if (it->size() != other->size()) return false;
      for (std::size_t j = 0; j < it->size(); ++j)
        if (!same_but_pictures((*it)[j], (*other)[j], "attachment")) return false;
    } else if (*it != *other) {
      return false;
    }
  }
  return true;
}

// Whether the page's items stand where the stored ones do: each stored item
// is the page's item at the same place, apart from pictures (the page's own
// items come after them).
bool items_line_up(const std::vector<nlohmann::json>& items, const std::vector<nlohmann::json>& stored) {
  if (items.size() < stored.size()) return false;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    std::string_view kind = kind_of(stored[i]);
    if (kind_of(items[i]) != kind) return false;
    if (!same_but_pictures(items[i], stored[i], kind)) return false;
  }
  return true;
}

// The page saves a chat it read without pictures with each picture it has not
// got still marked as chat_load gave it: {"stored": "<digest>"} takes the
// stored picture with that digest from any stored item of the same kind,
// wherever the items stand now. A mark with no stored picture to take goes (a
// glance's picture becomes null, an attachment's is left out); the item stays.
//
// A page of an earlier version marks a picture `true`, naming none: that mark
// takes the picture at the same place of the stored item at the same place,
// and only while the page's items line up with the stored ones; once an item
// has moved (one removed, the chat cut to its newest items) it goes, so that
// no picture ever lands in another item.
void keep_marked_pictures(std::vector<nlohmann::json>& items, const std::vector<nlohmann::json>& stored) {
  bool digests = false, bare = false;
  for (auto& item : items)
    for_each_picture(item, nullptr, [&](nlohmann::json& holder, const char* key, const nlohmann::json*) {
      auto it = holder.find(key);
      if (it == holder.end()) return;
      if (is_bare_mark(*it)) bare = true;
      else if (mark_digest(*it)) digests = true;
    });
  if (!digests && !bare) return;

  // The stored pictures by kind and digest ("glance:…", "user:…").
  std::unordered_map<std::string, const std::string*> by_digest;
  if (digests)
    for (const auto& item : stored) {
      std::string kind(kind_of(item));
      for_each_picture(item, nullptr, [&](const nlohmann::json& holder, const char* key, const nlohmann::json*) {
        auto it = holder.find(key);
        if (it != holder.end() && it->is_string()) {
          const std::string& picture = it->get_ref<const std::string&>();
          by_digest.emplace(kind + ":" + picture_digest(picture), &picture);
        }
      });
    }
  const bool in_line = bare && items_line_up(items, stored);

  for (std::size_t i = 0; i < items.size(); ++i) {
    const nlohmann::json* old = in_line && i < stored.size() ? &stored[i] : nullptr;
    const std::string kind(kind_of(items[i]));
    for_each_picture(items[i], old, [&](nlohmann::json& holder, const char* key, const nlohmann::json* twin) {
      auto it = holder.find(key);
      if (it == holder.end()) return;
      const std::string* found = nullptr;
      if (is_bare_mark(*it)) {
        if (twin) {
          auto from = twin->find(key);
          if (from != twin->end() && from->is_string()) found = &from->get_ref<const std::string&>();
        }
      } else if (const std::string* digest = mark_digest(*it)) {
        auto at = by_digest.find(kind + ":" + *digest);
        if (at != by_digest.end()) found = at->second;
      } else {
        return;
      }
      if (found) *it = *found;
      else if (kind_of(holder) == "glance") *it = nullptr;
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
      if (it != holder.end() && it->is_string())
        *it = nlohmann::json{{"stored", picture_digest(it->get_ref<const std::string&>())}};
    });
}

namespace {

// MurmurHash3's 64-bit finalizer: every bit of `k` reaches every bit of the result.
std::uint64_t mix(std::uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ull;
  return k ^ (k >> 33);
}

}  // namespace

std::string picture_digest(std::string_view text) {
  constexpr std::uint64_t kBasis = 0xcbf29ce484222325ull, kPrime = 0x100000001b3ull;
  std::uint64_t lane[4] = {kBasis, kBasis, kBasis, kBasis};
  std::uint64_t units = 0;
  auto put = [&](std::uint32_t unit) {
    std::uint64_t& h = lane[units++ & 3];
    h = (h ^ unit) * kPrime;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Four ASCII bytes from lane 0 on, a picture's usual text: one unit each.
    if ((units & 3) == 0 && n - i >= 4) {
      std::uint32_t four;
      std::memcpy(&four, p + i, 4);
      if ((four & 0x80808080u) == 0) {
        lane[0] = (lane[0] ^ p[i]) * kPrime;
        lane[1] = (lane[1] ^ p[i + 1]) * kPrime;
        lane[2] = (lane[2] ^ p[i + 2]) * kPrime;
        lane[3] = (lane[3] ^ p[i + 3]) * kPrime;
        i += 4;
        units += 4;
        continue;
      }
    }
    const unsigned char c = p[i];
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length > n - i) length = 1;  // cut short: each byte on its own (never in a checked text)
    if (length == 1) {
      put(c);
      ++i;
      continue;
    }
    std::uint32_t code = c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (p[i + k] & 0x3F);
    i += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      put(0xD800 + (code >> 10));
      put(0xDC00 + (code & 0x3FF));
    } else {
      put(code);
    }
  }
  // Each lane and the fold mixed in full: a picture differing from another
  // only in its last few units differs in every bit of the digest.
  std::uint64_t h = mix(lane[0]);
  for (int l = 1; l < 4; ++l) h = (h ^ mix(lane[l])) * kPrime;
  h = mix(h);
  char out[40];
  std::snprintf(out, sizeof out, "%016llx:%llu", static_cast<unsigned long long>(h),
                static_cast<unsigned long long>(units));
  return out;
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
