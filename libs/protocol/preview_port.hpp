#pragma once
// What the libraries may do with the store preview, the child web view
// "preview" of the main window. The desktop application implements it over
// GTK/WebKit (every call is carried to the main thread and awaited with a
// deadline); tests use a fake. Callable from any thread but the main one.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quillmark::preview {

// Screenshots of the page shown in the preview and the page probe taken with them.
struct PageCapture {
  std::vector<std::string> shots;  // encoded images, top of the page first
  std::string probe;               // the probe script's JSON text, unparsed
};

// What a section shot shows: a section by its id, or a page offset in CSS pixels.
using ShotTarget = std::variant<std::string, double>;

class PreviewPort {
 public:
  static constexpr const char* kStateName = "preview::PreviewPort";
  virtual ~PreviewPort() = default;

  // Whether the preview web view exists.
  virtual bool is_open() = 0;
  // The path of the page shown, with "?" and the query when it has one
  // ("/products/my-product"); none when closed or unreadable.
  virtual std::optional<std::string> current_url() = 0;
  // Asks the preview to load a store path (checked: "/" first, not "//", on the
  // development server's origin); returns once loading was asked for.
  virtual Status navigate(const std::string& path) = 0;
  // The desktop (phone false) or phone capture of the page shown.
  virtual Result<PageCapture> capture(bool phone) = 0;
  // A JPEG picture of the visible area, `width` pixels wide.
  virtual Result<std::string> snapshot(double width) = 0;
  // The section fingerprint of the page, parsed; none on any failure. With
  // `wait` the page is first given 1.5 seconds to settle.
  virtual std::optional<json::Json> fingerprint(bool wait) = 0;
  // A JPEG picture 800 pixels wide of one section or page offset; none on any failure.
  virtual std::optional<std::string> section_shot(const ShotTarget& target) = 0;
};

}  // namespace quillmark::preview
