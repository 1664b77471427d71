#pragma once
// The shell's menu (22) and tray (12) commands, for the shell's command table, which checks each
// call against the window's grant before it runs the body. Bodies run on the main thread.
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

namespace quorin {

using ShellCommandBody = Result<OrderedJson> (*)(const AppHandle& app, const OrderedJson& args);

struct MenuTrayCommand {
  std::string_view area;  // "menu" or "tray"
  std::string_view name;  // "new", "append", ... within the area
  ShellCommandBody body;
};

std::span<const MenuTrayCommand> menu_commands();
std::span<const MenuTrayCommand> tray_commands();

// Releases a menu, menu item or tray icon resource; false when the id names none of them. For
// the shell's "close a resource" command.
bool close_menu_tray_resource(const AppHandle& app, uint32_t rid);

}  // namespace quorin
