#pragma once
// How the desktop integrations (file drag, share, menus) reach the shell's windows.
//
// The GTK shell may manage one NativeWindows in the AppHandle (app.manage<NativeWindows>(...));
// without one, the window "main" is the application's own window (the GtkApplicationWindow of
// the running GtkApplication). Where neither is there (the headless harness), the application
// has no window: every integration answers "Quorin window is not available.". Main thread only.

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/app_handle.h"

namespace quorin {

class NativeWindows {
 public:
  virtual ~NativeWindows() = default;
  // No value when no window has the label; a message when the shell cannot give the window's
  // native handle. The handle is expected to be the window's GtkWindow.
  virtual std::optional<Result<GtkWidget*>> native_window(std::string_view label) const = 0;
};

// One toplevel under one label. The toplevel is held weakly: once it is destroyed, the label
// names no window any more.
class LabelledWindow final : public NativeWindows {
 public:
  LabelledWindow(std::string label, GtkWidget* window);
  ~LabelledWindow() override;
  LabelledWindow(const LabelledWindow&) = delete;
  LabelledWindow& operator=(const LabelledWindow&) = delete;

  std::optional<Result<GtkWidget*>> native_window(std::string_view label) const override;

 private:
  std::string label_;
  GtkWidget* window_;
};

// A window that shows a menu bar holds a vertical box tagged with this key, with the menu bar
// first and the window's own content last.
inline constexpr const char* kMenuBoxKey = "quorin-menu-box";

// The window's content widget (its child, or the content beside its menu bar), or nullptr.
GtkWidget* window_content(GtkWindow* window);

// The edit items of the menus run their command ("Copy", "Cut", "Paste", "SelectAll", "Undo",
// "Redo") in the focused widget. A widget with editing commands of its own (the shell's web view)
// is served by the shell, which manages one of these in the AppHandle; any other widget gets
// GTK's clipboard signals.
struct EditingCommands {
  // Runs the command in the widget and answers true, or answers false when the widget has none.
  bool (*run)(GtkWidget* widget, const char* command);
};

// The running GtkApplication's window under the label "main".
class ApplicationWindows final : public NativeWindows {
 public:
  std::optional<Result<GtkWidget*>> native_window(std::string_view label) const override;
};

// The windows as the application handle knows them (see above).
std::shared_ptr<const NativeWindows> windows_of(const AppHandle& app);

// The window "main" as far as an integration needs it.
struct MainWindow {
  GtkWindow* window;
  GdkWindow* native;   // the window's realized native window
  GtkWidget* content;  // the window's child: the web view
};

// Reaches the window "main" step by step, each failure with its own message: the window by its
// label, its native handle, the native window of that handle, its content widget.
Result<MainWindow> reach_main_window(const AppHandle& app);

// Whether the caller runs on the process's main thread (the thread whose id is the process id).
bool on_main_thread();

}  // namespace quorin
