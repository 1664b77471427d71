#pragma once
// The event sink of the headless shell (tests and the harness): it records every event in
// emission order and can hand each one to a listener as it is emitted.
//
// Safe for concurrent access.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace quorin {

struct RecordedEvent {
  std::string name;
  OrderedJson payload;
};

class HeadlessEventSink : public EventSink {
 public:
  using Listener = std::function<void(std::string_view, const OrderedJson&)>;

  void emit(std::string_view event, const OrderedJson& payload) override;

  // Called under the sink's lock, so listeners see events one at a time, in order.
  void set_listener(Listener listener);

  std::vector<RecordedEvent> events() const;
  // The recorded events named `name`, in order.
  std::vector<OrderedJson> payloads(std::string_view name) const;

  // Waits until `done(events)` holds or the timeout passes; answers whether it held.
  bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                  std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  Listener listener_;
};

}  // namespace quorin
