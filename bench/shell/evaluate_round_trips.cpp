/*
 * Times empty script evaluations from C++ to the page and back, one at a time, reporting the mean
 * per-call time of each batch.
 */
#include "evaluate_round_trips.h"

#include <chrono>

#include "desktop/desktop_test_support.h"

namespace quorin::bench {

std::vector<double> evaluate_round_trips_ms(WebKitWebView* view, int count, int batch) {
  std::vector<double> ms;
  // Calls beyond a whole multiple of `batch` are not run: count 25 with batch 10 makes 20 calls
  // and two entries.
  for (int i = 0; i < count / batch; ++i) {
    const auto start = std::chrono::steady_clock::now();
    for (int j = 0; j < batch; ++j) {
      bool done = false;
      webkit_web_view_evaluate_javascript(
          view, "0", -1, nullptr, nullptr, nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                         result, nullptr);
            if (value != nullptr) g_object_unref(value);
            *static_cast<bool*>(data) = true;
          },
          &done);
      // Running the main loop until the callback sets `done` keeps calls sequential and keeps the
      // stack flag alive while the callback can still write to it.
      desktop::test_support::wait_for([&] { return done; });
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count() /
                 batch);
  }
  return ms;
}

}  // namespace quorin::bench
