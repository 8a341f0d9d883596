/*
 * Carries JSON messages from any thread to a GLib main context. Pushes (channel messages and
 * events) and answers are serialised under the mutex into a queue, and one idle source at a time
 * drains that queue on the context. Each adopted page keeps a push counter, and an answer records
 * the counter's current value as "after", so the receiver can tell which pushes came before it.
 * Once the endpoint is closed, nothing more is queued and pending items are dropped.
 */
#include "shell/endpoint.hpp"

#include <utility>

namespace quillmark::shell {

// Runs fn once on the context. The source's destroy callback deletes the heap copy of fn, whether
// or not it ran.
void post_to(GMainContext* context, std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(source, context);
  g_source_unref(source);
}

Endpoint::Endpoint(std::string label, GMainContext* context, std::function<void(const std::string&)> push)
    : label_(std::move(label)), context_(g_main_context_ref(context)), push_(std::move(push)) {}

Endpoint::~Endpoint() { g_main_context_unref(context_); }

void Endpoint::adopt_page(const std::string& page) {
  std::lock_guard<std::mutex> g(mutex_);
  if (pages_.count(page)) return;
  pages_.emplace(page, Page{});
  page_order_.push_back(page);
  // Pages are evicted oldest-adopted first, so at most kMaxPages are kept.
  while (page_order_.size() > kMaxPages) {
    pages_.erase(page_order_.front());
    page_order_.pop_front();
  }
}

void Endpoint::forget_pages() {
  std::lock_guard<std::mutex> g(mutex_);
  pages_.clear();
  page_order_.clear();
}

bool Endpoint::has_page(const std::string& page) const {
  std::lock_guard<std::mutex> g(mutex_);
  return pages_.count(page) > 0;
}

void Endpoint::listen(const std::string& page, const std::string& event) {
  std::lock_guard<std::mutex> g(mutex_);
  if (auto it = pages_.find(page); it != pages_.end()) it->second.listening.insert(event);
}

void Endpoint::unlisten(const std::string& page, const std::string& event) {
  std::lock_guard<std::mutex> g(mutex_);
  if (auto it = pages_.find(page); it != pages_.end()) it->second.listening.erase(event);
}

void Endpoint::push_locked(const std::string& token, Page& page, json::OrderedJson push) {
  // A page's first push gets seq 1, and each later push to the same page counts up from there.
  json::OrderedJson out = {{"page", token}, {"seq", ++page.seq}};
  for (auto& [k, v] : push.items()) out[k] = std::move(v);
  queue_.push_back({json::compact(out), {}});
  schedule_locked();
}

void Endpoint::post_channel(const std::string& page, std::uint64_t channel, json::OrderedJson message) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = pages_.find(page);
  if (closed_ || it == pages_.end()) return;
  push_locked(page, it->second, {{"kind", "channel"}, {"channel", channel}, {"message", std::move(message)}});
}

void Endpoint::post_event(const std::string& event, const json::OrderedJson& payload) {
  std::lock_guard<std::mutex> g(mutex_);
  if (closed_) return;
  for (const auto& token : page_order_) {
    // Every token in page_order_ is also in pages_, so this lookup never inserts a page.
    Page& page = pages_[token];
    if (page.listening.count(event)) push_locked(token, page, {{"kind", "event"}, {"event", event}, {"payload", payload}});
  }
}

void Endpoint::answer(const std::string& page, bool ok, json::OrderedJson value_or_error, AnswerFn deliver) {
  std::unique_lock<std::mutex> g(mutex_);
  if (closed_) {
    g.unlock();
    release(std::move(deliver));
    return;
  }
  // An answer for a document that is gone still goes to its reply handle (the
  // old document may be the one still waiting); it just waits for no push.
  auto it = pages_.find(page);
  // An answer sent after two pushes to its page carries after 2, and an unknown page gives 0.
  std::uint64_t after = it == pages_.end() ? 0 : it->second.seq;
  json::OrderedJson reply = {{"ok", ok}};
  reply[ok ? "value" : "error"] = std::move(value_or_error);
  reply["after"] = after;
  queue_.push_back({json::compact(reply), std::move(deliver)});
  schedule_locked();
}

void Endpoint::release(AnswerFn deliver) {
  // Posting moves the last copy of deliver into a source that does nothing, so it is destroyed on
  // the context rather than on this thread.
  if (!deliver || g_main_context_is_owner(context_)) return;
  post_to(context_, [deliver = std::move(deliver)] {});
}

void Endpoint::close() {
  std::lock_guard<std::mutex> g(mutex_);
  closed_ = true;
  queue_.clear();
}

bool Endpoint::closed() const {
  std::lock_guard<std::mutex> g(mutex_);
  return closed_;
}

void Endpoint::schedule_locked() {
  // At most one drain is pending at a time, and later items join the queue that drain will take.
  if (scheduled_) return;
  scheduled_ = true;
  // The source keeps the endpoint alive until it has run.
  post_to(context_, [self = shared_from_this()] { self->drain(); });
}

void Endpoint::drain() {
  std::deque<Item> items;
  {
    std::lock_guard<std::mutex> g(mutex_);
    scheduled_ = false;
    if (closed_) return;
    // Items are delivered after the lock is released, so a handler may call back into this
    // endpoint without deadlocking on mutex_.
    items.swap(queue_);
  }
  for (auto& item : items) {
    if (item.answer) {
      item.answer(item.json);
    } else if (push_) {
      push_(item.json);
    }
  }
}

}  // namespace quillmark::shell
