// Chat files read from disk (the data folder is the user's to touch): the
// input is written as a chat's file, then loaded and listed as the program
// does.
//
// Besides crashes and sanitizer findings, the target checks that
//  - loading the file and parsing its text agree;
//  - a chat that loads is written back to a text that reads as the same chat
//    and is written the same again;
//  - a chat that loads, with a valid id, is listed once with its id, title and
//    updatedAt; whatever is listed has a valid chat id.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "workspace/chats.hpp"

namespace {

namespace chats = quillmark::chats;
namespace stdfs = std::filesystem;

constexpr std::string_view kProject = "fuzz-project";
constexpr std::string_view kChatId = "chat-0001";

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "[fuzz] %s\n", what);
  std::abort();
}

bool same(const chats::Chat& a, const chats::Chat& b) {
  return a.id == b.id && a.title == b.title && a.created_at == b.created_at && a.updated_at == b.updated_at &&
         a.items == b.items && a.ai_history == b.ai_history;
}

// A folder of this process in the working folder (the build tree when ctest
// runs the target). libFuzzer ends without running exit handlers, so a folder
// is left behind: a later run removes those of processes that have ended.
const stdfs::path& root() {
  static const stdfs::path dir = [] {
    stdfs::path d = stdfs::current_path() / ("chat_file_fuzz-data-" + std::to_string(::getpid()));
    std::error_code ec;
    constexpr std::string_view kPrefix = "chat_file_fuzz-data-";
    for (const auto& entry : stdfs::directory_iterator(stdfs::current_path(), ec)) {
      std::string name = entry.path().filename().string();
      if (name.rfind(kPrefix, 0) != 0) continue;
      pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + kPrefix.size()));
      if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) stdfs::remove_all(entry.path(), ec);
    }
    stdfs::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  stdfs::path chats_dir = chats::chats_dir(root());
  auto path = chats::chat_path(chats_dir, kProject, kChatId);
  check(path.ok(), "chat path");
  stdfs::create_directories(path->parent_path());
  {
    // A new file each time: truncating one in place makes some file systems
    // write it out at once, which slows every run.
    stdfs::remove(*path);
    std::ofstream out(*path, std::ios::binary);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
    check(out.good(), "chat file not written");
  }

  auto parsed = chats::from_text(input);
  auto loaded = chats::load(chats_dir, kProject, kChatId);
  check(parsed.ok() == loaded.ok(), "load and parse disagree");
  auto listed = chats::list(chats_dir, kProject);
  check(listed.ok() && listed->size() <= 1, "list");
  for (const auto& head : *listed) check(chats::is_chat_id(head.id), "listed chat with a bad id");

  if (!loaded) return 0;
  check(loaded->has_value() && same(**loaded, *parsed), "loaded chat differs from the parsed one");
  const chats::Chat& chat = **loaded;

  std::string written = chats::to_text(chat);
  auto back = chats::from_text(written);
  check(back.ok() && same(*back, chat), "written chat reads as another");
  check(chats::to_text(*back) == written, "chat is not written the same again");

  if (chats::is_chat_id(chat.id)) {
    check(listed->size() == 1, "a chat that opens is not listed");
    check((*listed)[0] == chats::Head{chat.id, chat.title, chat.updated_at}, "listed head differs from the chat");
  }
  return 0;
}
