/*
 * Finds the shell's GTK windows for the desktop integrations. `windows_of` prefers a NativeWindows
 * managed in the AppHandle and otherwise falls back to one shared ApplicationWindows that scans
 * the running GtkApplication. `reach_main_window` then walks from the label "main" to a realized
 * content widget and fails with a distinct message at each step. LabelledWindow holds its toplevel
 * through a GObject weak pointer, so lookups find nothing once the window is destroyed.
 */
#include "native_window/native_windows.h"

#include <unistd.h>

namespace quorin {

LabelledWindow::LabelledWindow(std::string label, GtkWidget* window)
    : label_(std::move(label)), window_(window) {
  // GObject clears `window_` to nullptr when the widget is finalized. The destructor has to remove
  // the weak pointer, or a later finalize would write into this destroyed object.
  if (window_ != nullptr) g_object_add_weak_pointer(G_OBJECT(window_), (gpointer*)&window_);
}

LabelledWindow::~LabelledWindow() {
  if (window_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(window_), (gpointer*)&window_);
}

// A wrong label and a destroyed window both give no value rather than an error.
std::optional<Result<GtkWidget*>> LabelledWindow::native_window(std::string_view label) const {
  if (label != label_ || window_ == nullptr) return std::nullopt;
  return window_;
}

std::optional<Result<GtkWidget*>> ApplicationWindows::native_window(std::string_view label) const {
  if (label != "main") return std::nullopt;
  GApplication* application = g_application_get_default();
  if (application == nullptr || !GTK_IS_APPLICATION(application)) return std::nullopt;
  // The first GtkApplicationWindow in the application's list is the one returned; any other kind
  // of window in that list is skipped.
  for (GList* item = gtk_application_get_windows(GTK_APPLICATION(application)); item != nullptr;
       item = item->next) {
    if (GTK_IS_APPLICATION_WINDOW(item->data)) return GTK_WIDGET(item->data);
  }
  return std::nullopt;
}

std::shared_ptr<const NativeWindows> windows_of(const AppHandle& app) {
  if (auto managed = app.state<NativeWindows>()) return managed;
  // This is a function-local static, created once and returned by every call that finds no managed
  // NativeWindows.
  static const auto application_windows = std::make_shared<const ApplicationWindows>();
  return application_windows;
}

Result<MainWindow> reach_main_window(const AppHandle& app) {
  const auto windows = windows_of(app);
  auto handle = windows ? windows->native_window("main") : std::nullopt;
  if (!handle) return fail("Quorin window is not available.");
  // The lookup found the window but holds an error instead of a handle.
  if (!*handle) return fail("Could not access native window: {}", handle->error());
  GtkWidget* widget = **handle;
  if (widget == nullptr || !GTK_IS_WINDOW(widget)) {
    return fail("Could not access native window: the window's handle is not a GTK window");
  }
  GdkWindow* native = gtk_widget_get_window(widget);
  if (native == nullptr) return fail("Quorin native window is not available.");
  GtkWidget* content = window_content(GTK_WINDOW(widget));
  if (content == nullptr || !gtk_widget_get_realized(content)) {
    return fail("Could not access window content view.");
  }
  return MainWindow{GTK_WINDOW(widget), native, content};
}

GtkWidget* window_content(GtkWindow* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  // A child without the menu-box tag is the content itself. Under the tag, the content is the
  // box's last child, but only when the box holds more than one child: a menu bar plus a web view
  // gives the web view, and a menu bar alone gives nullptr.
  if (child == nullptr || g_object_get_data(G_OBJECT(child), kMenuBoxKey) == nullptr) return child;
  GList* children = gtk_container_get_children(GTK_CONTAINER(child));
  GList* last = g_list_last(children);
  GtkWidget* content =
      last != nullptr && g_list_length(children) > 1 ? GTK_WIDGET(last->data) : nullptr;
  // Only the list returned by `gtk_container_get_children` is freed; the widgets in it are not
  // unreferenced.
  g_list_free(children);
  return content;
}

// On Linux the main thread's thread id equals the process id, so any other thread compares
// unequal.
bool on_main_thread() { return gettid() == getpid(); }

}  // namespace quorin
