#pragma once
// The web view's own editing commands, for the edit items of the menus (EditingCommands).

#include "native_window/native_windows.h"

namespace quorin::desktop {

// Runs the WebKit editing command ("Copy", "Paste", ...) when the widget is a web view.
EditingCommands web_view_editing_commands();

}  // namespace quorin::desktop
