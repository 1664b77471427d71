#include "commands/invoke_handler.h"

#include "commands/command_table.h"

namespace quorin {

bool invoke_handler(const AppHandle& app, std::string_view command, OrderedJson args,
                    CommandResponder responder) noexcept {
  const CommandEntry* entry = find_command(command);
  if (entry == nullptr) return false;
  // The arguments are read where the body runs, so a task answers an argument error too.
  const CommandContext context{app, command, *entry->area, "", nullptr, nullptr};
  run_command_entry(*entry, context, std::move(args),
                    [responder = std::move(responder)](Result<JsonText> result) noexcept {
                      try {
                        if (responder) responder(std::move(result));
                      } catch (...) {
                        // The shell's responder is its own business; a failing answer changes
                        // nothing here.
                      }
                    });
  return true;
}

std::string command_not_found_message(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

}  // namespace quorin
