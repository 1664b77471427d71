#pragma once
// The shell's own commands and their grant. Names have the form "plugin:<area>|<command>"; the
// table in shell_command_table.cpp names every command the shell knows, with a body for each
// command the grant allows and none for those it denies. Whole areas that have no commands yet
// (menus, tray, updater) are denied by their prefix.

#include <span>
#include <string>
#include <string_view>

#include "desktop/desktop_config.h"
#include "desktop/shell_command.h"

namespace quorin::desktop {

inline constexpr std::string_view kShellCommandPrefix = "plugin:";

struct ShellArea {
  std::string_view prefix;          // "plugin:window|"
  std::string_view permission_set;  // the set of the grant that covers the area
  std::span<const ShellCommand> commands;  // empty: every command of the area is denied
};

std::span<const ShellArea> shell_areas();

// Where a call comes from: the window's label and whether its page is the application's own.
struct ShellCaller {
  std::string_view window_label;
  bool local_content;
};

// Checks the call against the grant and runs the command, answering through reply. Names of
// no area or no command answer "Command {} not found".
void call_shell_command(const DesktopConfig& config, const ShellCaller& caller,
                        std::string_view name, const OrderedJson& args,
                        const ShellContext& context, ShellReply reply);

// The refusal of a command that the grant does not allow.
std::string shell_command_denied_message(std::string_view name, std::string_view window_label);

}  // namespace quorin::desktop
