#pragma once
// The shell's menu (22) and tray (12) commands, entries of the shell's command table, which checks
// each call against the window's grant before it runs the body. Bodies run on the main thread.
//
// Menus and menu items, and tray icons, are resources with numeric ids ("rid") of their own
// table; a menu item's "id" is the text that activation events carry:
//   "menu-item-activated"  {"id": item id}                      an item was chosen
//   "tray-icon-event"      {"id": tray id, "type": "DoubleClick" | "Scroll", ...}
// docs/desktop-integration.md lists every command with its arguments and results.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "shell/app_handle.h"
#include "shell/command_entry.h"

namespace quorin {

inline constexpr CommandArea kMenuArea{"menu", "core:default", kShellWording};
inline constexpr CommandArea kTrayArea{"tray", "core:default", kShellWording};

// "plugin:menu|new", ... and "plugin:tray|new", ...: each needs the menu registry, runs on the
// main loop and answers before it returns.
std::span<const CommandEntry> menu_commands();
std::span<const CommandEntry> tray_commands();

// Releases a menu, menu item or tray icon resource; false when the id names none of them. For
// the shell's "close a resource" command.
bool close_menu_tray_resource(const AppHandle& app, uint32_t rid);

}  // namespace quorin
