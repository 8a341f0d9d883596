/*
 * Lets each Responder answer only once: `claim` atomically flips `answered_` from false to true,
 * so only the first resolve or reject delivers.
 */
#include "dispatch/call.hpp"

namespace quillmark::dispatch {

bool Responder::claim() {
  bool expected = false;
  return answered_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

bool Responder::resolve(const json::OrderedJson& value) {
  if (!claim()) return false;
  deliver_value(value);
  return true;
}

bool Responder::reject(std::string message) {
  if (!claim()) return false;
  deliver_error(std::move(message));
  return true;
}

}  // namespace quillmark::dispatch
