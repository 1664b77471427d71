// Desktop shell figures, in a real web view (run it under scripts/test-session.sh):
// - IPC round trip of a command that answers at once (JS -> C++ -> JS), median and 99th
//   percentile, against an empty evaluate_javascript round trip (C++ -> JS -> C++) in the same run;
// - event throughput from a worker thread to a page listener;
// - window shown and first command answered, from process start.
#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "desktop/desktop_test_support.h"
#include "evaluate_round_trips.h"
#include "gtk_shell/main_window.h"

namespace {

using namespace quorin;
using namespace quorin::bench;
using namespace quorin::desktop;
using namespace quorin::desktop::test_support;

// The page answers its first command as early as it can, and records when (ms since the epoch).
constexpr char kIndex[] = R"(<!doctype html><html><head><script src="/first.js"></script></head>
<body><h1>bench</h1></body></html>)";
constexpr char kFirst[] = R"(
window.firstAnswerAt = 0;
quorin.invoke('plugin:app|version').then(() => { window.firstAnswerAt = Date.now(); });
)";

double since_epoch_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Process start in ms since the epoch, from /proc (10 ms resolution).
double process_start_epoch_ms() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: starttime in clock ticks after boot
  const double start_boot_ms = std::stod(field) * 1000.0 / sysconf(_SC_CLK_TCK);
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const double now_boot_ms = boot.tv_sec * 1000.0 + boot.tv_nsec / 1e6;
  return since_epoch_ms() - (now_boot_ms - start_boot_ms);
}

struct Spread {
  double median, p99, mean;
};
Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  double sum = 0;
  for (double v : values) sum += v;
  return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)],
          sum / values.size()};
}

// The page's clock ticks in whole milliseconds, so both sides time batches of kBatch sequential
// round trips and report the per-call time of each batch.
constexpr int kBatch = 10;

Spread ipc_round_trips(WebKitWebView* view, const std::string& command, int count) {
  const Json times = page_eval(view,
                               fmt::format(R"(
    const times = [];
    for (let i = 0; i < {}; i++) {{
      const start = performance.now();
      for (let j = 0; j < {}; j++) await quorin.invoke('{}');
      times.push((performance.now() - start) / {});
    }}
    return JSON.stringify(times);)",
                                           count / kBatch, kBatch, command, kBatch),
                               600000);
  return spread(times.get<std::vector<double>>());
}

}  // namespace

int main() {
  const double started = process_start_epoch_ms();
  TestSite site({{"/index.html", kIndex}, {"/first.js", kFirst}});
  DesktopOptions options = test_options(site.origin());
  options.console_to_stdout = false;
  double shown_at = 0;
  options.on_ready = nullptr;
  run_shell(std::move(options), [&](const AppHandle& app, WebKitWebView* view) {
    shown_at = since_epoch_ms();  // page loaded; the map happened before
    wait_for([&] {
      return page_eval(view, "return JSON.stringify(window.firstAnswerAt);").get<double>() > 0;
    });
    const double first_answer =
        page_eval(view, "return JSON.stringify(window.firstAnswerAt);").get<double>();
    fmt::print("first command answered in the page: {:.0f} ms after process start\n",
               first_answer - started);
    fmt::print("page loaded (window shown before):  {:.0f} ms after process start\n",
               shown_at - started);

    constexpr int kCalls = 2000;
    ipc_round_trips(view, "plugin:app|version", 200);  // warm-up
    evaluate_round_trips_ms(view, 200, kBatch);
    const Spread evaluate = spread(evaluate_round_trips_ms(view, kCalls, kBatch));
    const Spread shell = ipc_round_trips(view, "plugin:app|version", kCalls);
    const Spread backend = ipc_round_trips(view, "watcher_status", kCalls);
    fmt::print(
        "empty evaluate_javascript round trip: median {:.3f} ms, p99 {:.3f} ms, mean {:.3f} ms\n",
        evaluate.median, evaluate.p99, evaluate.mean);
    fmt::print(
        "IPC plugin:app|version round trip:    median {:.3f} ms, p99 {:.3f} ms, mean {:.3f} ms "
        "({:.2f} x evaluate median)\n",
        shell.median, shell.p99, shell.mean, shell.median / evaluate.median);
    fmt::print(
        "IPC watcher_status round trip:        median {:.3f} ms, p99 {:.3f} ms, mean {:.3f} ms "
        "({:.2f} x evaluate median)\n",
        backend.median, backend.p99, backend.mean, backend.median / evaluate.median);

    constexpr int kEvents = 200000;
    page_eval(view, fmt::format(R"(
      window.received = 0; window.lastAt = 0;
      await quorin.listen('bench-event', () => {{ if (++window.received === {}) window.lastAt = Date.now(); }});
      return 'null';)",
                                kEvents));
    const double emit_start = since_epoch_ms();
    std::thread worker([app] {
      for (int i = 0; i < kEvents; ++i) app.emit("bench-event", OrderedJson{{"n", i}});
    });
    worker.join();
    wait_for(
        [&] { return page_eval(view, "return JSON.stringify(window.lastAt);").get<double>() > 0; },
        600000);
    const double last = page_eval(view, "return JSON.stringify(window.lastAt);").get<double>();
    fmt::print(
        "events from a worker thread to a page listener: {} in {:.0f} ms = {:.0f} events/s\n",
        kEvents, last - emit_start, kEvents / ((last - emit_start) / 1000.0));
    std::fflush(stdout);
  });
  std::fflush(stdout);
  std::_Exit(0);
}
