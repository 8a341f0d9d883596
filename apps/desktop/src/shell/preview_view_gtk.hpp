#pragma once
// The store preview's web view over WebKitGTK (preview::WebView), and its
// registration at start:
//
//   shell::register_preview(*core.state, shell);   // the backend and the agent's preview port
//
// It holds the shell only through its lifetime handle: once the shell is gone
// there is no main window and no preview. Work asked from another thread is
// carried to the main thread and awaited for at most `main_deadline` (a busy
// or stopped main loop answers with an error); on the main thread it runs
// directly.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "dispatch/state.hpp"
#include "preview/view.hpp"

typedef struct _cairo_surface cairo_surface_t;

namespace quillmark::shell {

class Shell;

class GtkPreviewView final : public preview::WebView {
 public:
  static constexpr std::chrono::milliseconds kMainDeadline{10'000};

  // Made on the main thread.
  explicit GtkPreviewView(Shell& shell, std::chrono::milliseconds main_deadline = kMainDeadline);
  ~GtkPreviewView() override;

  bool has_main_window() override;
  bool exists() override;
  Status create(Creation creation) override;
  void set_rule(std::function<bool(const std::string& url)> allow) override;
  Status set_position(double x, double y) override;
  Status set_size(double width, double height) override;
  Status set_zoom(double zoom) override;
  Result<double> zoom() override;
  Status load(const std::string& url) override;
  std::optional<std::string> uri() override;
  Status close() override;
  Status evaluate(const std::string& script, std::string_view world, preview::Answer answer) override;
  Status snapshot(double points, preview::Answer answer) override;
  std::optional<double> scale() override;
  Result<preview::PixelPoint> physical_position() override;
  Result<preview::PixelSize> physical_size() override;
  Status set_physical_position(preview::PixelPoint position) override;
  Status set_physical_size(preview::PixelSize size) override;

  struct Inner;

 private:
  template <class R, class F>
  R on_main(F&& f, R fallback);

  std::shared_ptr<Inner> inner_;
  std::chrono::milliseconds main_deadline_;
  std::thread::id main_thread_;
};

// Registers the preview's backend (this view, `timing`, events to every page
// through the shell unless `emit` is given) and the agent's preview port in
// `state`. Main thread.
void register_preview(app::AppState& state, Shell& shell, preview::Timing timing = {}, preview::Emit emit = {});

// Encodes an image surface as JPEG, quality 70, `width` pixels wide (its
// height in proportion). Errors: "couldn't encode the screenshot".
Result<std::string> encode_jpeg(cairo_surface_t* surface, int width);

}  // namespace quillmark::shell
