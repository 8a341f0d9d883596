#pragma once
// The test host's store preview: no pixels, only a record. A load fetches its
// URL (the fake development server) and reports it as a finished page load,
// so `preview:loaded` comes from the same code as in the shell; history is
// kept; evaluations are recorded and answered with what a test queued (else
// ""); a snapshot is a small fixed JPEG. Built for tests only.
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "preview/view.hpp"

namespace quillmark::testhost {

class PreviewStandIn final : public preview::WebView, public std::enable_shared_from_this<PreviewStandIn> {
 public:
  bool has_main_window() override { return true; }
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
  std::optional<double> scale() override { return 1.0; }
  Result<preview::PixelPoint> physical_position() override;
  Result<preview::PixelSize> physical_size() override;
  Status set_physical_position(preview::PixelPoint position) override;
  Status set_physical_size(preview::PixelSize size) override;

  // The merchant follows a link in the store to `path` (resolved against the
  // page shown); refused as the navigation rule would refuse it.
  Status follow(const std::string& path);
  // The answer of the next evaluation that expects one.
  void queue_answer(std::string text);
  // {open, url, bounds, zoom, history, operations}.
  json::OrderedJson state();
  // The host is going: nothing is reported any more.
  void shut();

 private:
  // Under the lock: records a visit and fetches it on another thread.
  void visit_locked(const std::string& url);
  void fetch(std::string url, unsigned generation);

  std::mutex mutex_;
  bool open_ = false;
  bool shut_ = false;
  unsigned generation_ = 0;  // a newer load or a close supersedes a pending report
  preview::Rect rect_;
  double zoom_ = 1.0;
  std::function<bool(const std::string&)> allow_;
  std::function<void(const std::string&)> on_loaded_;
  std::vector<std::string> history_;
  std::size_t at_ = 0;
  std::deque<std::string> answers_;
  json::OrderedJson ops_ = json::OrderedJson::array();
};

}  // namespace quillmark::testhost
