/*
 * Implements the decision type's JSON reading and writing, a one-shot decision channel, the map
 * that holds the channel's sending halves, and the steering queue. approval_channel makes a sender
 * and a receiver that share one Shared block. send stores the decision and wakes the receiver, and
 * dropping the sender without sending wakes it with none. PendingApprovals and SteeringQueue each
 * guard their container with their own mutex, and any sender they drop is destroyed after that
 * mutex is released.
 */
#include "protocol/approvals.hpp"

#include "protocol/json_errors.hpp"

namespace quillmark::agent {

namespace {
constexpr const char* kVariants = "one of `allow`, `deny`, `answer`";

Result<ApprovalDecision> from_word(const std::string& w) {
  if (w == "allow") return ApprovalDecision::allow();
  if (w == "deny") return ApprovalDecision::deny();
  // A bare "answer" string carries no text, so it is refused rather than read as an empty answer.
  if (w == "answer") return err("invalid type: unit variant, expected newtype variant");
  return err("unknown variant `" + w + "`, expected " + kVariants);
}
}  // namespace

Result<ApprovalDecision> ApprovalDecision::from_json(const json::Json& v) {
  if (v.is_string()) return from_word(v.get<std::string>());
  if (!v.is_object()) return err(json::invalid_type(v, "enum ApprovalDecision"));
  if (v.size() != 1) return err(json::invalid_value(v, "map with a single key"));
  const std::string& key = v.begin().key();
  const json::Json& value = v.begin().value();
  if (key == "allow" || key == "deny") {
    if (!value.is_null()) return err(json::invalid_type(value, "unit"));
    return from_word(key);
  }
  if (key == "answer") {
    if (!value.is_string()) return err(json::invalid_type(value, "a string"));
    return ApprovalDecision::with_answer(value.get<std::string>());
  }
  return err("unknown variant `" + key + "`, expected " + kVariants);
}

json::Json ApprovalDecision::to_json() const {
  switch (kind) {
    case Kind::Allow:
      return "allow";
    case Kind::Deny:
      return "deny";
    case Kind::Answer:
      return json::Json{{"answer", answer}};
  }
  // Reached only when kind holds a value outside the three enumerators; the result is JSON null.
  return nullptr;
}

// value is set at most once, by send. sender_open turns false on send or close, and receiver_open
// turns false on the receiver's close. Both halves read and write these fields only under mutex.
struct ApprovalSender::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<ApprovalDecision> value;
  bool sender_open = true;
  bool receiver_open = true;
};

std::pair<ApprovalSender, ApprovalReceiver> approval_channel() {
  auto s = std::make_shared<ApprovalSender::Shared>();
  return {ApprovalSender(s), ApprovalReceiver(s)};
}

void ApprovalSender::close() {
  if (!s_) return;
  {
    std::lock_guard<std::mutex> g(s_->mutex);
    s_->sender_open = false;
  }
  // Only the receiver waits on cv, so only the sender's close needs to notify, and it does so
  // after unlocking.
  s_->cv.notify_all();
  s_.reset();
}

ApprovalSender& ApprovalSender::operator=(ApprovalSender&& o) noexcept {
  if (this != &o) {
    // The channel held so far is closed first, so its waiting receiver wakes with none.
    close();
    s_ = std::move(o.s_);
  }
  return *this;
}

ApprovalSender::~ApprovalSender() { close(); }

Result<void, ApprovalDecision> ApprovalSender::send(ApprovalDecision d) && {
  // Moving the pointer out leaves this sender empty, so its later destructor does nothing.
  // sender_open is cleared even when the receiver is already gone.
  auto s = std::move(s_);
  if (!s) return Err<ApprovalDecision>{std::move(d)};
  {
    std::lock_guard<std::mutex> g(s->mutex);
    s->sender_open = false;
    if (!s->receiver_open) return Err<ApprovalDecision>{std::move(d)};
    s->value = std::move(d);
  }
  s->cv.notify_all();
  return {};
}

void ApprovalReceiver::close() {
  // The local owner is declared before the guard, so it outlives it: when this
  // was the last owner, the shared state (and its mutex) goes only after the
  // unlock.
  auto s = std::move(s_);
  if (!s) return;
  std::lock_guard<std::mutex> g(s->mutex);
  s->receiver_open = false;
}

ApprovalReceiver& ApprovalReceiver::operator=(ApprovalReceiver&& o) noexcept {
  if (this != &o) {
    close();
    s_ = std::move(o.s_);
  }
  return *this;
}

ApprovalReceiver::~ApprovalReceiver() { close(); }

std::optional<ApprovalDecision> ApprovalReceiver::wait() {
  if (!s_) return std::nullopt;
  std::unique_lock<std::mutex> l(s_->mutex);
  s_->cv.wait(l, [&] { return s_->value.has_value() || !s_->sender_open; });
  // Moving from an optional leaves it engaged, hence the reset. A second wait then returns none at
  // once, because sender_open is false by then.
  auto v = std::move(s_->value);
  s_->value.reset();
  return v;
}

std::optional<ApprovalDecision> ApprovalReceiver::wait_until(std::chrono::steady_clock::time_point deadline,
                                                             bool* timed_out) {
  if (timed_out) *timed_out = false;
  if (!s_) return std::nullopt;
  std::unique_lock<std::mutex> l(s_->mutex);
  // With a predicate, wait_until returns the predicate's last value. False means the deadline
  // passed while the sender was still open and nothing had been sent.
  bool done = s_->cv.wait_until(l, deadline, [&] { return s_->value.has_value() || !s_->sender_open; });
  if (!done) {
    if (timed_out) *timed_out = true;
    return std::nullopt;
  }
  auto v = std::move(s_->value);
  s_->value.reset();
  return v;
}

void PendingApprovals::insert(std::string request_id, ApprovalSender sender, std::string project_id) {
  std::optional<Entry> replaced;  // closed after the lock is released
  std::lock_guard<std::mutex> g(mutex_);
  auto it = map_.find(request_id);
  if (it != map_.end()) {
    replaced.emplace(std::move(it->second));
    it->second = Entry{std::move(sender), std::move(project_id)};
  } else {
    map_.emplace(std::move(request_id), Entry{std::move(sender), std::move(project_id)});
  }
}

std::optional<ApprovalSender> PendingApprovals::take(const std::string& request_id) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = map_.find(request_id);
  if (it == map_.end()) return std::nullopt;
  // Ownership of the sender passes to the caller, who sends on it or drops it to close the
  // channel.
  std::optional<ApprovalSender> out(std::move(it->second.sender));
  map_.erase(it);
  return out;
}

void PendingApprovals::clear_project(const std::string& project_id) {
  std::vector<Entry> dropped;
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (auto it = map_.begin(); it != map_.end();) {
      // E.g. clearing project "a" removes the entries of "a" and of "", while those of "b" stay.
      if (it->second.project_id.empty() || it->second.project_id == project_id) {
        dropped.push_back(std::move(it->second));
        it = map_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The senders close here, outside the lock.
}

void PendingApprovals::clear() {
  std::map<std::string, Entry> dropped;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Swapping empties the map in one step under the lock; the old entries are destroyed with
    // dropped when the function returns.
    dropped.swap(map_);
  }
  // The senders close here, outside the lock.
}

std::size_t PendingApprovals::size() const {
  std::lock_guard<std::mutex> g(mutex_);
  return map_.size();
}

bool SteeringQueue::push(std::string text) {
  std::lock_guard<std::mutex> g(mutex_);
  if (closed_) return false;
  texts_.push_back(std::move(text));
  return true;
}

std::vector<std::string> SteeringQueue::take_all() {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<std::string> out;
  out.swap(texts_);
  return out;
}

std::vector<std::string> SteeringQueue::take_and_close(bool unless_any) {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<std::string> out;
  out.swap(texts_);
  // E.g. with unless_any and two queued messages, both are returned and the queue stays open. With
  // unless_any and no messages, or without unless_any, it closes.
  if (!unless_any || out.empty()) closed_ = true;
  return out;
}

bool SteeringQueue::closed() const {
  std::lock_guard<std::mutex> g(mutex_);
  return closed_;
}

}  // namespace quillmark::agent
