#pragma once
// The one command table that the page's calls go through, and the grant of the shell's own
// commands. The table joins every area's entries: the back end's ("app_status", ...) and the
// shell's ("plugin:<area>|<command>"), each listed in its area's file. An entry of an area that a
// permission set of the grant covers runs only when the grant allows it; the shell's table names
// every such command the shell knows, with a body for each one the grant allows and none for
// those it denies.

#include <span>
#include <string>
#include <string_view>

#include "shell/command_entry.h"
#include "shell_commands/desktop_config.h"

namespace quorin::desktop {

std::span<const CommandEntry> command_table();

// Where a call comes from: the window's label and whether its page is the application's own.
struct ShellCaller {
  std::string_view window_label;
  bool local_content;
};

// Checks the call against the grant and runs the command where its entry says, answering through
// reply. The caller looks the name up in command_table(); a name of no entry answers
// "Command {} not found" (command_not_found_message).
void call_command(const DesktopConfig& config, const ShellCaller& caller, const CommandEntry& entry,
                  OrderedJson args, const CommandContext& context, CommandReply reply);

// The refusal of a command that the grant does not allow.
std::string shell_command_denied_message(std::string_view name, std::string_view window_label);

}  // namespace quorin::desktop
