// The checks a request passes before its turn starts: six 5 MiB images, each
// with a 1.5 MiB preview, and a 100,000-character prompt, beside the work no
// check can avoid (decoding each image and preview and encoding it again).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "base/ids.hpp"
#include "commands/agent/send.hpp"
#include "workspace/attachments.hpp"

namespace {

namespace ca = quillmark::commands::agent;
namespace attachments = quillmark::attachments;
namespace ids = quillmark::ids;

std::string picture(std::size_t bytes, unsigned seed) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::mt19937 random(seed);
  while (out.size() < bytes) out.push_back(static_cast<char>(random()));
  return out;
}

struct Request {
  std::vector<attachments::Attachment> files;
  std::string prompt;
};

const Request& request() {
  static const Request r = [] {
    Request out;
    for (unsigned i = 0; i < ca::kMaxAttachments; ++i) {
      attachments::Attachment a;
      a.name = "photos/holiday-" + std::to_string(i) + ".png";
      a.kind = attachments::AttachmentKind::Image;
      a.mime = "image/png";
      a.data = ids::base64_encode(picture(ca::kMaxImageBytes, i));
      a.preview = ids::base64_encode(picture(ca::kMaxPreviewBytes, 100 + i));
      out.files.push_back(std::move(a));
    }
    for (std::size_t i = 0; out.prompt.size() < ca::kMaxPromptChars; ++i)
      out.prompt += (i % 7 == 6) ? ' ' : static_cast<char>('a' + i % 26);
    return out;
  }();
  return r;
}

void BM_AgentSendChecks(benchmark::State& state) {
  const Request& r = request();
  for (auto _ : state) {
    std::vector<attachments::Attachment> files = r.files;
    if (!ca::check_attachments(files).ok()) state.SkipWithError("the files were refused");
    auto text = ca::request_text(r.prompt, true);
    if (!text.ok()) state.SkipWithError("the prompt was refused");
    benchmark::DoNotOptimize(ca::chat_title(*text));
  }
}
BENCHMARK(BM_AgentSendChecks)->Unit(benchmark::kMillisecond);

// The reference: the copy of the request, and each image and preview decoded and encoded once.
void BM_DecodeAndEncodeOnly(benchmark::State& state) {
  const Request& r = request();
  for (auto _ : state) {
    std::vector<attachments::Attachment> files = r.files;
    for (auto& f : files) {
      f.data = ids::base64_encode(attachments::decode_base64(f.data).value_or(""));
      f.preview = ids::base64_encode(attachments::decode_base64(*f.preview).value_or(""));
    }
    benchmark::DoNotOptimize(files);
  }
}
BENCHMARK(BM_DecodeAndEncodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace
