#include "commands/invoke_handler.h"

#include <exception>
#include <memory>

#include "commands/command_table.h"

namespace quorin {
namespace {

// A command body never lets an exception reach the shell: it becomes the call's message.
CommandAnswer run_guarded(const CommandEntry& entry, const AppHandle& app, std::string_view command,
                          const OrderedJson& args) {
  try {
    return run_command(entry, app, command, args);
  } catch (const std::exception& error) {
    return fail("Command {} failed: {}", command, error.what());
  } catch (...) {
    return fail("Command {} failed.", command);
  }
}

void answer(const CommandResponder& responder, CommandAnswer result) noexcept {
  try {
    if (responder) responder(std::move(result));
  } catch (...) {
    // The shell's responder is its own business; a failing answer changes nothing here.
  }
}

}  // namespace

bool invoke_handler(const AppHandle& app, std::string_view command, OrderedJson args,
                    CommandResponder responder) noexcept {
  const CommandEntry* entry = find_command(command);
  if (entry == nullptr) return false;

  if (entry->runs == CommandRuns::kHandler) {
    answer(responder, run_guarded(*entry, app, command, args));
    return true;
  }

  // The arguments are read on the worker, so an argument error is answered by the task too.
  auto shared_responder = std::make_shared<CommandResponder>(std::move(responder));
  try {
    // Moved, not copied: copying a JSON value recurses once per nesting level.
    auto shared_args = std::make_shared<OrderedJson>(std::move(args));
    app.runtime().spawn([app, entry, name = std::string(command), shared_args, shared_responder] {
      answer(*shared_responder, run_guarded(*entry, app, name, *shared_args));
    });
  } catch (const std::exception& error) {
    answer(*shared_responder, fail("Command {} could not be started: {}", command, error.what()));
  }
  return true;
}

std::string command_not_found_message(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

}  // namespace quorin
