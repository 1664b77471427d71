#pragma once
// The menu and tray commands in the shape of the shell's command table: "plugin:menu|<name>"
// (22) and "plugin:tray|<name>" (12), each answering at once, before it returns.

#include <span>

#include "desktop/shell_command.h"

namespace quorin {

std::span<const desktop::ShellCommand> menu_shell_commands();
std::span<const desktop::ShellCommand> tray_shell_commands();

}  // namespace quorin
