#pragma once
// The event sink of the pipeline benches: counts what the pipeline reports, as cheaply as a real
// shell would forward it, and lets a bench wait until objects have settled or the queue is idle.

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.h"
#include "shell/app_handle.h"

namespace quorin {

class PipelineBenchSink : public EventSink {
 public:
  void emit(std::string_view event, const OrderedJson& payload) override;

  // Waits until `count` objects have left "processing" (ready, or failed and reported).
  void wait_for_settled(int count);
  // Waits until a progress event says nothing is pending and no scan runs.
  void wait_for_idle();
  // The next wait_for_idle waits for a progress event after this call.
  void reset_idle();
  // Starts counting a new pass: reset_idle, and the progress count from zero.
  void reset_pass();

  int events();
  int progress();
  int errors();
  std::string last_settled_path();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int events_ = 0;
  int progress_ = 0;
  int settled_ = 0;
  int errors_ = 0;
  bool idle_ = false;
  std::string last_settled_path_;
};

}  // namespace quorin
