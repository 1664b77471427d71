// The peer the shell benches set IPC against: empty evaluate_javascript round trips
// (C++ -> page -> C++).
#pragma once

#include <webkit2/webkit2.h>

#include <vector>

namespace quorin::bench {

// The page's clock ticks in whole milliseconds, so the page side times batches of `batch`
// sequential calls; this side does the same to match. One per-call time (ms) per batch, `count`
// calls in all.
std::vector<double> evaluate_round_trips_ms(WebKitWebView* view, int count, int batch);

}  // namespace quorin::bench
