/*
 * Routes one shell command call. It picks the area by prefix, finds the command by full name, then
 * checks the grant's window list, content flag and permission set before running the body. Each
 * refusal answers through reply and returns at once.
 */
#include "desktop/shell_commands.h"

#include <algorithm>

#include <fmt/format.h>

#include "commands/invoke_handler.h"

namespace quorin::desktop {

std::string shell_command_denied_message(std::string_view name, std::string_view window_label) {
  return fmt::format("Command {} is not allowed: the window \"{}\" has no permission for it.", name,
                     window_label);
}

void call_shell_command(const DesktopConfig& config, const ShellCaller& caller,
                        std::string_view name, const OrderedJson& args,
                        const ShellContext& context, ShellReply reply) {
  const auto areas = shell_areas();
  const auto area = std::ranges::find_if(
      areas, [&](const ShellArea& candidate) { return name.starts_with(candidate.prefix); });
  if (area == areas.end()) {
    reply(fail(command_not_found_message(name)));
    return;
  }
  const ShellCommand* command = nullptr;
  // The scan does not stop at a match, so if two entries share a name, the last one wins.
  for (const auto& entry : area->commands) {
    if (entry.name == name) command = &entry;
  }
  // An area with no commands falls through with a null command, so the call is reported as denied
  // rather than not found.
  if (command == nullptr && !area->commands.empty()) {
    reply(fail(command_not_found_message(name)));
    return;
  }

  const auto& grant = config.grant;
  const bool window_granted = std::ranges::find(grant.windows, caller.window_label) != grant.windows.end();
  // A local page needs grant.local; any other page needs grant.remote.
  const bool content_granted = caller.local_content ? grant.local : grant.remote;
  const bool set_granted = std::ranges::find(grant.permission_sets, area->permission_set) !=
                           grant.permission_sets.end();
  if (command == nullptr || command->body == nullptr || !window_granted || !content_granted ||
      !set_granted) {
    reply(fail(shell_command_denied_message(name, caller.window_label)));
    return;
  }
  // Arguments that are not an object, null included, reach the body as {}.
  const OrderedJson empty = OrderedJson::object();
  command->body(args.is_object() ? args : empty, context, std::move(reply));
}

}  // namespace quorin::desktop
