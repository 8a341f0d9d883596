#pragma once
// What the account needs of the desktop shell: sending application-wide events
// and, for the account commands, the URL opener, showing a file in its folder
// and bringing the main window forward. The shell implements it; tests record.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quillmark::client {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Sends `event` with `payload` to every listener; a failure to send is ignored.
  virtual void emit(std::string_view event, const json::OrderedJson& payload) = 0;
};

class AccountShell : public EventEmitter {
 public:
  // Opens `url` in the default browser; the error is the opener's description.
  virtual Status open_url(const std::string& url) = 0;
  // Shows the file selected in its folder (best effort).
  virtual Status reveal_file(const std::filesystem::path& path) = 0;
  // Asks the window "main", when it exists, to leave the minimised state and
  // take the focus (best effort).
  virtual void present_main_window() = 0;
};

}  // namespace quillmark::client
