// Reading a long chat without its pictures: each picture becomes a mark naming
// it by digest, so the page can draw the text at once and later put each
// picture back in its own item. BM_Load is the reference (the file read and
// parsed); BM_LoadWithoutPictures adds the marks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "workspace/chats.hpp"

namespace {

using quillmark::chats::Chat;
namespace chats = quillmark::chats;

// A chat of 300 items: 100 glance cards with a desktop and a phone screenshot
// (about 200 KB of base64 each), and the requests and replies between them.
struct LongChat {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qm-chat-bench-" + std::to_string(::getpid()));
  LongChat() {
    Chat c;
    c.id = "chat-bench";
    c.title = "Pictures";
    std::string picture(200'000, 'A');
    for (int n = 0; n < 100; ++n) {
      for (std::size_t i = 0; i < picture.size(); i += 997) picture[i] = static_cast<char>('a' + (n + i) % 26);
      c.items.push_back({{"kind", "user"}, {"text", "Make the header bigger, take " + std::to_string(n)}});
      c.items.push_back({{"kind", "assistant"}, {"text", "Done: the header is bigger."}, {"streaming", false}});
      c.items.push_back(
          {{"kind", "glance"}, {"before", nullptr}, {"after", picture}, {"phone", picture + "p"}, {"verdict", "done"}});
    }
    if (!chats::save(dir, "bench", c).ok()) std::abort();
  }
  ~LongChat() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_Load(benchmark::State& state) {
  static LongChat chat;
  for (auto _ : state) {
    auto loaded = chats::load(chat.dir, "bench", "chat-bench");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_LoadWithoutPictures(benchmark::State& state) {
  static LongChat chat;
  for (auto _ : state) {
    auto loaded = chats::load(chat.dir, "bench", "chat-bench");
    chats::drop_pictures((**loaded).items);
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadWithoutPictures)->Unit(benchmark::kMillisecond);

// The digest alone over one screenshot, in bytes per second.
void BM_PictureDigest(benchmark::State& state) {
  const std::string picture(200'000, 'Q');
  for (auto _ : state) benchmark::DoNotOptimize(chats::picture_digest(picture));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * picture.size()));
}
BENCHMARK(BM_PictureDigest);

}  // namespace
