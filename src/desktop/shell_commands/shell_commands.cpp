/*
 * Checks each page call against the configured grant before it runs its command entry, and builds
 * the refusal text used when a check fails. A call that passes, or one whose area has no
 * permission set, goes on to run_command_entry with its arguments and reply.
 */
#include "shell_commands/shell_commands.h"

#include <fmt/format.h>

#include <algorithm>

namespace quorin::desktop {

std::string shell_command_denied_message(std::string_view name, std::string_view window_label) {
  return fmt::format("Command {} is not allowed: the window \"{}\" has no permission for it.", name,
                     window_label);
}

void call_command(const DesktopConfig& config, const ShellCaller& caller, const CommandEntry& entry,
                  OrderedJson args, const CommandContext& context, CommandReply reply) {
  // Entries of an area with no permission set skip every check here, including the check for a
  // missing body, and run as called.
  if (!entry.area->permission_set.empty()) {
    const auto& grant = config.grant;
    const bool window_granted =
        std::ranges::find(grant.windows, caller.window_label) != grant.windows.end();
    // A page of the application's own content is judged by grant.local, and any other page by
    // grant.remote.
    const bool content_granted = caller.local_content ? grant.local : grant.remote;
    const bool set_granted = std::ranges::find(grant.permission_sets, entry.area->permission_set) !=
                             grant.permission_sets.end();
    // The window, the content kind and the permission set must all be granted, and the entry must
    // carry a body. A table entry listed without a body is refused in the same way as an ungranted
    // one.
    if (entry.body == nullptr || !window_granted || !content_granted || !set_granted) {
      reply(fail(shell_command_denied_message(entry.name, caller.window_label)));
      return;
    }
    // The shell's own commands read an object: other arguments are none.
    if (!args.is_object()) args = OrderedJson::object();
  }
  run_command_entry(entry, context, std::move(args), std::move(reply));
}

}  // namespace quorin::desktop
