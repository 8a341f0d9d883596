/*
 * Implements the reader declared in the header. feed appends each chunk to a buffer, cuts out
 * every complete line and passes it to handle_line, which either forwards a delta's text or
 * records the end. Once an end is recorded, the buffer is dropped and every later feed or finish
 * returns that same end. finish turns a body that stopped before any end into a network failure.
 */
#include "client/chat_stream.hpp"

namespace quillmark::client {
namespace {

// Only ASCII white space counts, so an empty line is blank too.
bool blank(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  return true;
}

}  // namespace

Result<host::AiStep> ChatEnd::result() const {
  switch (kind) {
    case Kind::Done:
      return step;
    case Kind::Failed:
      return err(error.message());
    case Kind::PlatformError:
      return err(text);
  }
  // Reached only if kind holds a value outside the three enumerators.
  return err(text);
}

std::optional<ChatEnd> ChatStreamReader::feed(std::string_view chunk) {
  if (end_) return end_;
  buffer_.append(chunk);
  std::size_t start = 0;
  while (!end_) {
    // The search starts at scanned_ so that bytes checked in an earlier call are not scanned
    // again. For example, with "abc" held and scanned_ at 3, the chunk "d\n" is searched from 3,
    // the line feed is found at 4, and the line is "abcd".
    std::size_t lf = buffer_.find('\n', std::max(start, scanned_));
    if (lf == std::string::npos) break;
    handle_line(std::string_view(buffer_).substr(start, lf - start));
    start = lf + 1;
  }
  if (end_) {
    buffer_.clear();
    scanned_ = 0;
    return end_;
  }
  // Only the unfinished tail is kept, and it holds no line feed, so all of it counts as scanned.
  buffer_.erase(0, start);
  scanned_ = buffer_.size();
  return std::nullopt;
}

ChatEnd ChatStreamReader::finish() {
  if (end_) return *end_;
  buffer_.clear();
  scanned_ = 0;
  ChatEnd cut;
  cut.kind = ChatEnd::Kind::Failed;
  cut.error = ApiError::network(std::string(kCutOff));
  end_ = cut;
  return cut;
}

void ChatStreamReader::handle_line(std::string_view line) {
  if (blank(line)) return;
  auto parsed = json::parse_strict(line);
  if (!parsed) {
    ChatEnd e;
    e.kind = ChatEnd::Kind::Failed;
    e.error = ApiError::decode(std::move(parsed).error());
    end_ = std::move(e);
    return;
  }
  const json::Json& value = parsed.value();
  // Non-objects and a missing or non-string "type" are skipped rather than ending the request.
  if (!value.is_object()) return;
  auto type = value.find("type");
  if (type == value.end() || !type->is_string()) return;
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "delta") {
    auto text = value.find("text");
    // A missing or non-string "text" still calls on_delta_, with an empty string.
    on_delta_(text != value.end() && text->is_string() ? text->get<std::string>() : std::string());
  } else if (kind == "error") {
    auto message = value.find("message");
    ChatEnd e;
    e.kind = ChatEnd::Kind::PlatformError;
    e.text = message != value.end() && message->is_string() ? message->get<std::string>()
                                                            : "The model request failed";
    end_ = std::move(e);
  } else if (kind == "done") {
    auto step = host::AiStep::from_json(value);
    ChatEnd e;
    if (step) {
      e.kind = ChatEnd::Kind::Done;
      e.step = std::move(step).value();
    } else {
      e.kind = ChatEnd::Kind::Failed;
      e.error = ApiError::decode(std::move(step).error());
    }
    end_ = std::move(e);
  }
}

}  // namespace quillmark::client
