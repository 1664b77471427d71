/*
 * Records every emitted event under one mutex and wakes any waiter after each one, so a test can
 * block in wait_until until the events it expects have arrived. emit appends, calls the listener
 * while still holding the lock, then notifies. The readers copy what they need out under the same
 * lock.
 */
#include "shell/headless_event_sink.h"

namespace quorin {

void HeadlessEventSink::emit(std::string_view event, const OrderedJson& payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(RecordedEvent{std::string(event), payload});
  // The listener runs under the non-recursive mutex, so a listener that calls back into this sink
  // would deadlock.
  if (listener_) listener_(event, payload);
  changed_.notify_all();
}

void HeadlessEventSink::set_listener(Listener listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = std::move(listener);
}

std::vector<RecordedEvent> HeadlessEventSink::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<OrderedJson> HeadlessEventSink::payloads(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<OrderedJson> out;
  for (const auto& event : events_) {
    if (event.name == name) out.push_back(event.payload);
  }
  return out;
}

bool HeadlessEventSink::wait_until(
    const std::function<bool(const std::vector<RecordedEvent>&)>& done,
    std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked at once and again after each wake, always under the lock, so events
  // emitted before the wait began count too.
  return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

}  // namespace quorin
