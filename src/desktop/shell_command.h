#pragma once
// The shape of one of the shell's own commands (dialogs, opener, window state, ... and the areas
// that join later: menus, tray, updater). The page calls them through quorin.invoke with names of
// the form "plugin:<area>|<command>"; each call is checked against the window's grant before the
// body runs (shell_commands.h).
//
// A body receives the call's JSON arguments (an object; missing arguments are an empty object)
// and the context of the calling window, and answers exactly once through `reply`, either before
// it returns or later from any thread (the answer is marshalled to the main loop). The body
// itself runs on the main thread and must not block it for long: long work goes to a thread or
// the runtime, native dialogs answer from their response callback.

#include <functional>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/json.h"
#include "core/result.h"
#include "shell/app_handle.h"

namespace quorin::desktop {

struct ShellContext {
  const AppHandle& app;
  std::string_view window_label;  // "main"
  GtkWindow* window;              // borrowed, valid during the body
  WebKitWebView* view;            // borrowed, valid during the body
};

// Answers one call: a JSON result (null for "nothing") or the message that rejects the promise.
// Callable from any thread, once.
using ShellReply = std::function<void(Result<OrderedJson>)>;

using ShellCommandBody = void (*)(const OrderedJson& args, const ShellContext& context,
                                  ShellReply reply);

struct ShellCommand {
  std::string_view name;  // full name, e.g. "plugin:dialog|open"
  ShellCommandBody body;  // null for a command that the grant denies
};

}  // namespace quorin::desktop
