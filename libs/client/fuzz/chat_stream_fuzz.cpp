// The model-stream reader on arbitrary network bytes in arbitrary chunks.
//
// Input layout: byte 0 seeds the chunk sizes; the rest is the body. The body
// is read three times: in one chunk, byte by byte, and in chunks of 1 to 64
// bytes picked from the seed. Besides crashes and sanitizer findings, the
// target checks that
//  - every chunking gives the same deltas and the same end;
//  - nothing after the last line feed is ever handled (a body without one
//    gives no delta and ends cut off);
//  - the reader never holds more than the unfinished line, holds nothing
//    once ended, and answers every later chunk with the same end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "client/chat_stream.hpp"

namespace {

using quillmark::client::ChatEnd;
using quillmark::client::ChatStreamReader;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "[fuzz] %s\n", what);
  std::abort();
}

std::string describe(const ChatEnd& end) {
  switch (end.kind) {
    case ChatEnd::Kind::Done:
      return "done " + quillmark::json::compact(end.step.to_json());
    case ChatEnd::Kind::Failed:
      return "failed " + end.error.message();
    case ChatEnd::Kind::PlatformError:
      return "error " + end.text;
  }
  return "?";
}

struct Outcome {
  std::vector<std::string> deltas;
  std::string end;
  bool operator==(const Outcome&) const = default;
};

// Reads `body` in the chunks that `next_size` gives.
template <class NextSize>
Outcome read(std::string_view body, NextSize next_size) {
  Outcome out;
  ChatStreamReader reader([&](const std::string& text) { out.deltas.push_back(text); });
  std::size_t fed = 0;
  std::optional<std::string> first_end;
  std::size_t deltas_at_end = 0;
  while (fed < body.size()) {
    std::size_t n = std::min(next_size(), body.size() - fed);
    std::string_view chunk = body.substr(fed, n);
    fed += n;
    auto end = reader.feed(chunk);
    check(end.has_value() == reader.ended(), "feed's answer and ended() disagree");
    if (end) {
      std::string text = describe(*end);
      if (first_end) {
        check(*first_end == text, "a later chunk changed the end");
        check(out.deltas.size() == deltas_at_end, "a delta after the end");
      }
      first_end = text;
      deltas_at_end = out.deltas.size();
      check(reader.buffered() == 0, "bytes held after the end");
    } else {
      std::size_t lf = body.substr(0, fed).rfind('\n');
      std::size_t unfinished = lf == std::string_view::npos ? fed : fed - lf - 1;
      check(reader.buffered() == unfinished, "held bytes are not the unfinished line");
    }
  }
  ChatEnd end = reader.finish();
  out.end = describe(end);
  if (first_end) check(*first_end == out.end, "finish changed the end");
  check(describe(reader.finish()) == out.end, "a second finish differs");
  std::size_t deltas = out.deltas.size();
  auto late = reader.feed("{\"type\":\"delta\",\"text\":\"late\"}\n");
  check(late && describe(*late) == out.end && out.deltas.size() == deltas, "a chunk after finish was read");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::uint32_t seed = data[0] * 2654435761u + 1;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  Outcome whole = read(body, [&] { return body.size(); });
  Outcome bytes = read(body, [] { return std::size_t{1}; });
  Outcome mixed = read(body, [&] {
    seed = seed * 1103515245u + 12345u;
    return std::size_t{1} + (seed >> 16) % 64;
  });
  check(whole == bytes, "byte-by-byte reading differs from one chunk");
  check(whole == mixed, "reading in mixed chunks differs from one chunk");

  if (body.find('\n') == std::string_view::npos) {
    check(whole.deltas.empty(), "a delta from an unfinished line");
    ChatStreamReader empty([](const std::string&) {});
    check(whole.end == describe(empty.finish()), "a body without a line feed did not end cut off");
  }
  return 0;
}
