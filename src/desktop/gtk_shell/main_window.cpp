#include "gtk_shell/main_window.h"

#include "gtk_shell/main_window_slot.h"

namespace quorin::desktop {
namespace {

// Only touched on the main thread.
struct MainWindowSlot {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

gboolean run_queued(gpointer data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (...) {
    // A queued function never takes the main loop down.
  }
  return G_SOURCE_REMOVE;
}

void free_queued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

GtkWindow* main_gtk_window(const AppHandle& app) {
  return app.state_or_default<MainWindowSlot>()->window;
}
WebKitWebView* main_web_view(const AppHandle& app) {
  return app.state_or_default<MainWindowSlot>()->view;
}

void set_main_window(const AppHandle& app, GtkWindow* window, WebKitWebView* view) {
  *app.state_or_default<MainWindowSlot>() = MainWindowSlot{window, view};
}

void run_on_main_loop(std::function<void()> fn) {
  // Idle sources of one priority are dispatched in the order they were attached.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, new std::function<void()>(std::move(fn)),
                  free_queued);
}

}  // namespace quorin::desktop
