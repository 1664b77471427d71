#pragma once
// Internal: where the shell records the main window for main_window.h.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_handle.h"

namespace quorin::desktop {

// Main thread only. The shell sets both when it creates the window and clears them when the
// window is destroyed.
void set_main_window(const AppHandle& app, GtkWindow* window, WebKitWebView* view);

}  // namespace quorin::desktop
