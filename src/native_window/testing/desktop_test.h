#pragma once
// Test helpers for the desktop integrations: a real GTK display (the X server of the test
// session, scripts/test-session.sh), main-loop waits and child processes such as xclip.
//
// Desktop tests run only where QUORIN_DESKTOP_TESTS is set (the test session sets it). Elsewhere
// they skip, so that a plain ctest never touches a user's clipboard or pointer; under CI (CI set)
// they fail instead, so the suite cannot pass without them.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace quorin::test_support {

// Without QUORIN_DESKTOP_TESTS skips the test (fails it under CI); fails it when the display
// cannot be opened.
#define QUORIN_REQUIRE_DESKTOP()                                                             \
  do {                                                                                       \
    if (std::getenv("QUORIN_DESKTOP_TESTS") == nullptr) {                                    \
      if (std::getenv("CI") != nullptr) {                                                    \
        FAIL() << "no test display under CI: run the tests through scripts/test-session.sh"; \
      }                                                                                      \
      GTEST_SKIP() << "desktop tests run under Xvfb through scripts/test-session.sh";        \
    }                                                                                        \
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display at DISPLAY";              \
  } while (0)

// Runs the default main loop until the condition holds or the limit passes.
inline bool run_until(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Lets pending events of the X server reach GTK.
inline void settle(std::chrono::milliseconds time = std::chrono::milliseconds(200)) {
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
}

// Runs a shell command while the main loop keeps turning (the clipboard's owner must answer
// while a reader asks); its standard output goes to `output_file`. Returns the exit status, or
// -1 when it did not end in time.
inline int run_command(const std::string& command, const std::string& output_file) {
  const std::string line = command + " >'" + output_file + "' 2>/dev/null";
  const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                     nullptr, &pid, &error)) {
    g_clear_error(&error);
    return -1;
  }
  // Left to the watch when the command outlives the wait, so a late end writes to live memory.
  struct ChildEnd {
    int status = -1;
    bool ended = false;
  };
  auto* end = new ChildEnd;
  g_child_watch_add(
      pid,
      [](GPid child, gint wait_status, gpointer data) {
        auto* result = static_cast<ChildEnd*>(data);
        result->status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
        result->ended = true;
        g_spawn_close_pid(child);
      },
      end);
  if (!run_until([&] { return end->ended; })) return -1;
  const int status = end->status;
  delete end;
  return status;
}

// A shown toplevel, 400 x 300 at the screen's origin, with a realized child widget.
struct TestWindow {
  GtkWidget* window = nullptr;
  GtkWidget* content = nullptr;

  explicit TestWindow(GtkWidget* child = nullptr) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Quorin test window");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    content = child != nullptr ? child : gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), content);
    gtk_widget_show_all(window);
    settle();
  }
  ~TestWindow() {
    if (window != nullptr) gtk_widget_destroy(window);
    settle(std::chrono::milliseconds(50));
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
};

}  // namespace quorin::test_support
