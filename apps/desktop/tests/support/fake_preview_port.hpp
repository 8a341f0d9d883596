#pragma once
// A preview port for command tests: open or closed as told, and a scripted
// snapshot; everything else answers that it is not here.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/preview_port.hpp"

namespace quillmark::testing_support {

class FakePreviewPort : public preview::PreviewPort {
 public:
  bool is_open() override { return open; }
  std::optional<std::string> current_url() override { return std::nullopt; }
  Status navigate(const std::string&) override { return err("not here"); }
  Result<preview::PageCapture> capture(bool) override { return err("not here"); }
  Result<std::string> snapshot(double width) override {
    std::lock_guard l(m);
    snapshot_widths.push_back(width);
    return picture;
  }
  std::optional<json::Json> fingerprint(bool) override { return std::nullopt; }
  std::optional<std::string> section_shot(const preview::ShotTarget&) override { return std::nullopt; }

  std::atomic<bool> open{false};
  std::mutex m;
  Result<std::string> picture = err("The preview isn't open");
  std::vector<double> snapshot_widths;
};

}  // namespace quillmark::testing_support
