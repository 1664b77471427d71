#pragma once
// Test helper: an AppHandle over the headless event sink whose window "main" is a real GTK
// toplevel of the test.

#include <memory>

#include "native_window/native_windows.h"
#include "shell/headless_event_sink.h"

namespace quorin::test_support {

struct AppWithWindow {
  std::shared_ptr<HeadlessEventSink> events = std::make_shared<HeadlessEventSink>();
  AppHandle app{events, std::make_shared<Runtime>(1), PathResolver("com.quorin.desktop")};

  void set_main_window(GtkWidget* window) const {
    app.manage<NativeWindows>(std::make_shared<LabelledWindow>("main", window));
  }
};

// A shell whose window lookup answers with a fixed result.
class FixedWindows final : public NativeWindows {
 public:
  explicit FixedWindows(std::optional<Result<GtkWidget*>> answer) : answer_(std::move(answer)) {}
  std::optional<Result<GtkWidget*>> native_window(std::string_view) const override {
    return answer_;
  }

 private:
  std::optional<Result<GtkWidget*>> answer_;
};

}  // namespace quorin::test_support
