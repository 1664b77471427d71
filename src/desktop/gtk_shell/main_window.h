#pragma once
// The main window for the desktop integrations (file drag, share chooser, clipboard): where its
// GTK widgets are and how to reach the main loop from any thread.
//
// The window "main" is the one window of the application. The shell creates it when the event
// loop is ready, before the setup step runs, and it lives until the application quits.
//
// Both are state of the application (its AppHandle), as each test's application has its own.
//
// Threads: main_gtk_window() and main_web_view() may only be called on the main thread (the
// thread that runs the GTK main loop), like every GTK and WebKit call. run_on_main_loop() may be
// called from any thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "shell/app_handle.h"

namespace quorin::desktop {

inline constexpr char kMainWindowLabel[] = "main";

// The main window's toplevel, or null before it is created and after it is destroyed. Borrowed:
// the shell owns it; take a reference (g_object_ref) to keep it past the current main-loop turn.
GtkWindow* main_gtk_window(const AppHandle& app);

// The web view inside the main window, under the same rules as main_gtk_window().
WebKitWebView* main_web_view(const AppHandle& app);

// Queues fn to run on the main loop, at default priority, after the work already queued there
// (functions posted by one thread run in the order posted). Also queued, not run inline, when
// called on the main thread. fn must not throw; if it does, the exception is swallowed. Functions
// still queued when the application quits are dropped without running.
void run_on_main_loop(std::function<void()> fn);

}  // namespace quorin::desktop
