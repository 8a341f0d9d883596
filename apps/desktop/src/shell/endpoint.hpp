#pragma once
// One page that talks to the shell: a web view ("main", "preview") or, in the
// test host, one WebSocket connection. Everything the shell sends to the page
// passes through its endpoint's outbox, which keeps one order per page:
// pushes (channel messages, events) are numbered 1, 2, 3… and every answer
// names the last push sent before it, so the page can hold the answer back
// until those pushes have reached it.
//
// Posting is allowed from any thread; delivery happens on the main context.
#include <glib.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quillmark::shell {

// Runs `fn` on the thread that runs `context`, from any thread, as an idle
// source; `fn` is also destroyed there. (g_main_context_invoke would run it at
// once on the calling thread whenever that thread can acquire the context.)
void post_to(GMainContext* context, std::function<void()> fn);

// Delivers one answer to the page that made the call; called at most once, on
// the main context.
using AnswerFn = std::function<void(const std::string& reply_json)>;

class Endpoint : public std::enable_shared_from_this<Endpoint> {
 public:
  // `push` runs on `context`'s thread with one push as JSON text.
  Endpoint(std::string label, GMainContext* context, std::function<void(const std::string&)> push);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  const std::string& label() const { return label_; }

  // A page is one bridge of the current document, known by the token it
  // sends with every call; each has its own push numbering and event
  // subscriptions. A call makes its page known (the oldest of more than
  // kMaxPages is dropped).
  static constexpr std::size_t kMaxPages = 16;
  void adopt_page(const std::string& page);
  // The view left its document (a navigation committed): forget its pages.
  void forget_pages();
  bool has_page(const std::string& page) const;

  void listen(const std::string& page, const std::string& event);
  void unlisten(const std::string& page, const std::string& event);

  // From any thread. Each is dropped when `page` is not a page of the current
  // document (the document that asked for it is gone).
  void post_channel(const std::string& page, std::uint64_t channel, json::OrderedJson message);
  // To every page of the document that listens to `event`.
  void post_event(const std::string& event, const json::OrderedJson& payload);
  // `deliver` is called on the main context, or, once the view is gone,
  // released there uncalled: what it holds (a web view's reply handle) belongs
  // to that thread.
  void answer(const std::string& page, bool ok, json::OrderedJson value_or_error, AnswerFn deliver);
  // Releases an answer that will never be given, on the main context (any thread).
  void release(AnswerFn deliver);

  // The window operations of the page's window ("close", "minimize",
  // "toggle_maximize", "start_dragging"); none where the page has no window.
  using WindowOps = std::function<Status(const std::string& op)>;
  void set_window_ops(WindowOps ops) { window_ops_ = std::move(ops); }
  const WindowOps& window_ops() const { return window_ops_; }

  // The view or connection is gone: nothing more is delivered.
  void close();
  bool closed() const;

 private:
  struct Item {
    std::string json;
    AnswerFn answer;  // empty for a push
  };
  void schedule_locked();
  void drain();

  const std::string label_;
  GMainContext* context_;
  std::function<void(const std::string&)> push_;
  WindowOps window_ops_;  // main thread only

  struct Page {
    std::uint64_t seq = 0;  // the last push number used
    std::set<std::string> listening;
  };
  void push_locked(const std::string& token, Page& page, json::OrderedJson push);

  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;
  std::deque<std::string> page_order_;  // oldest first
  std::deque<Item> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace quillmark::shell
