#pragma once
// The reader of a streamed model reply: JSON Lines fed in network chunks as
// they arrive. Each complete line is handled as soon as its line feed is in:
//   {"type":"delta","text":...}  the text goes to `on_delta`; reading goes on
//   {"type":"error","message":...}  the request ends with that sentence
//   {"type":"done", ...AiStep}   the request ends with the step
// Blank lines (ASCII white space only, so a CR before the LF is harmless) and
// values of any other shape or type are skipped; a line that is not JSON ends
// the request with a decoding error. Nothing after "done" or "error" is read.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "client/api.hpp"
#include "protocol/host.hpp"

namespace quillmark::client {

// How a model request ended: the step, or an error.
struct ChatEnd {
  enum class Kind { Done, Failed, PlatformError };
  Kind kind = Kind::Done;
  host::AiStep step;  // Done
  ApiError error;     // Failed: a decoding error
  std::string text;   // PlatformError: the "error" line's sentence

  // The step, or the merchant's sentence.
  Result<host::AiStep> result() const;
};

class ChatStreamReader {
 public:
  explicit ChatStreamReader(std::function<void(const std::string&)> on_delta)
      : on_delta_(std::move(on_delta)) {}

  // Handles the chunk's complete lines; the end once the reply has ended
  // (later chunks are then ignored).
  std::optional<ChatEnd> feed(std::string_view chunk);
  // The body ended: the end already reached, else the cut-off failure (an
  // unfinished last line is discarded).
  ChatEnd finish();

  bool ended() const { return end_.has_value(); }
  // Bytes held back (the unfinished line).
  std::size_t buffered() const { return buffer_.size(); }

 private:
  void handle_line(std::string_view line);

  std::function<void(const std::string&)> on_delta_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
  std::optional<ChatEnd> end_;
};

// The sentence of a stream that ended before its "done" line.
inline constexpr std::string_view kCutOff = "the reply was cut off";

}  // namespace quillmark::client
