#pragma once
// The store preview as the agent's host sees it (preview::PreviewPort), over
// the shell's web view. Registered at start beside the backend:
//
//   state.manage(std::shared_ptr<preview::PreviewPort>(std::make_shared<preview::DesktopPreviewPort>(state)));
#include <memory>

#include "dispatch/state.hpp"
#include "preview/state.hpp"
#include "preview/view.hpp"
#include "protocol/preview_port.hpp"

namespace quillmark::preview {

class DesktopPreviewPort final : public PreviewPort {
 public:
  // Takes the backend and PreviewServer registered in `state`.
  explicit DesktopPreviewPort(const app::AppState& state);

  bool is_open() override;
  std::optional<std::string> current_url() override;
  Status navigate(const std::string& path) override;
  Result<PageCapture> capture(bool phone) override;
  Result<std::string> snapshot(double width) override;
  std::optional<json::Json> fingerprint(bool wait) override;
  std::optional<std::string> section_shot(const ShotTarget& target) override;

 private:
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<PreviewServer> server_;
};

}  // namespace quillmark::preview
