/*
 * Emit may run on any pipeline thread: it updates every counter under one mutex and wakes all
 * waiters through one condition variable, and each wait blocks until its counter or the idle flag
 * satisfies it. Since idle_ stays true once set, a bench calls reset_idle before starting new work
 * so the next wait needs a fresh progress event.
 */
#include "pipeline_bench_sink.h"

#include <cstdio>

namespace quorin {

void PipelineBenchSink::emit(std::string_view event, const OrderedJson& payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++events_;
  // Each update whose status is no longer processing counts, so an object reported twice after
  // processing counts twice.
  if (event == "memory-object-updated" && payload["processingStatus"] != "processing") {
    ++settled_;
    last_settled_path_ = payload["localPath"];
  } else if (event == "folder-scan-progress") {
    ++progress_;
    // Recomputed on every progress event, so a later event with pending files clears idle again.
    idle_ = payload["pendingFiles"] == 0 && payload["isScanning"] == false;
  } else if (event == "folder-watcher-error") {
    ++errors_;
    if (errors_ <= 3) std::fprintf(stderr, "folder-watcher-error: %s\n", payload.dump().c_str());
  }
  changed_.notify_all();
}

void PipelineBenchSink::wait_for_settled(int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return settled_ >= count; });
}

void PipelineBenchSink::wait_for_idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return idle_; });
}

void PipelineBenchSink::reset_idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  idle_ = false;
}

void PipelineBenchSink::reset_pass() {
  std::lock_guard<std::mutex> lock(mutex_);
  idle_ = false;
  progress_ = 0;
}

int PipelineBenchSink::events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

int PipelineBenchSink::progress() {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}

int PipelineBenchSink::errors() {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

std::string PipelineBenchSink::last_settled_path() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_settled_path_;
}

}  // namespace quorin
