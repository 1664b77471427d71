#pragma once
// Standard output of the harness: one compact JSON object per line, flushed as it is written.
// Safe for concurrent access: lines from command answers and from event threads never interleave,
// and they appear in the order in which they were written.
//
// While a call is being served, what other threads write waits until the call has returned, as
// in the desktop shell, where events from other threads reach the page on a later turn of the
// main loop than the handler's answer: an event of the background (a scan, the worker) never
// comes before the answer of the call during which it was sent. What the call itself writes
// (its answer, its own events) goes out at once.

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "shell/app_handle.h"
#include "shell/opener.h"
#include "shell/opener_scope.h"

namespace quorin::harness {

class LineWriter {
 public:
  void write(const OrderedJson& line) { write_text(to_json_text(line)); }

  // One line that is JSON text already (a command's answer is not written a second time).
  void write_text(std::string text) {
    text.push_back('\n');
    std::lock_guard<std::mutex> lock(mutex_);
    if (serving_ && *serving_ != std::this_thread::get_id()) {
      held_.push_back(std::move(text));
      return;
    }
    put(text);
  }

  // Around the serving of one call, on the thread that serves it.
  void begin_call() {
    std::lock_guard<std::mutex> lock(mutex_);
    serving_ = std::this_thread::get_id();
  }
  void end_call() {
    std::lock_guard<std::mutex> lock(mutex_);
    serving_.reset();
    for (const std::string& text : held_) put(text);
    held_.clear();
  }

 private:
  static void put(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

  std::mutex mutex_;
  std::optional<std::thread::id> serving_;
  std::vector<std::string> held_;
};

// Every event becomes {"event":name,"payload":P}, in emission order.
class LineEventSink final : public EventSink {
 public:
  explicit LineEventSink(LineWriter& out) : out_(out) {}
  void emit(std::string_view event, const OrderedJson& payload) override {
    OrderedJson line = OrderedJson::object();
    line["event"] = event;
    line["payload"] = payload;
    out_.write(line);
  }

 private:
  LineWriter& out_;
};

// The headless opener: a URL that the configuration allows is "opened" by writing
// {"opened":URL}; any other is refused with the product's own refusal.
class LineOpener final : public Opener {
 public:
  explicit LineOpener(LineWriter& out) : out_(out) {}
  Status open_url(const std::string& url) override {
    if (auto allowed = check_openable_url(url); !allowed) return allowed;
    OrderedJson line = OrderedJson::object();
    line["opened"] = url;
    out_.write(line);
    return {};
  }

 private:
  LineWriter& out_;
};

}  // namespace quorin::harness
