#include "shell/command_entry.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace quorin {

namespace {

// The body run so that nothing it throws leaves it: the exception becomes the call's message,
// unless the body answered first. The reply it gets answers once; a later answer is dropped.
void run_body(const CommandEntry& entry, const CommandContext& context, const OrderedJson& args,
              CommandReply reply) noexcept {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto once = [answered, reply = std::move(reply)](Result<JsonText> answer) {
    if (!answered->exchange(true)) reply(std::move(answer));
  };
  const auto failed = [&](std::string_view why) noexcept {
    try {
      once(fail("Command {} failed: {}", context.command, why));
    } catch (...) {
      // The shell's reply could not even take a message; there is nobody left to tell.
    }
  };
  try {
    entry.body(context, args, CommandReply(once));
  } catch (const std::exception& error) {
    failed(error.what());
  } catch (...) {
    failed("an unknown error");
  }
}

}  // namespace

void run_command_entry(const CommandEntry& entry, const CommandContext& context, OrderedJson args,
                       CommandReply reply) noexcept {
  if (entry.runs != CommandRuns::kTask) {
    run_body(entry, context, args, std::move(reply));
    return;
  }
  auto shared_reply = std::make_shared<CommandReply>(std::move(reply));
  try {
    // Moved, not copied: copying a JSON value recurses once per nesting level.
    auto shared_args = std::make_shared<OrderedJson>(std::move(args));
    context.app.runtime().spawn([app = context.app, &entry, name = std::string(context.command),
                                 shared_args, shared_reply] {
      const CommandContext worker{app, name, *entry.area, "", nullptr, nullptr};
      run_body(entry, worker, *shared_args, std::move(*shared_reply));
    });
  } catch (const std::exception& error) {
    (*shared_reply)(fail("Command {} could not be started: {}", context.command, error.what()));
  }
}

Result<OrderedJson> answer_now(const CommandEntry& entry, const AppHandle& app,
                               const OrderedJson& args) {
  std::optional<Result<JsonText>> answer;
  const CommandContext context{app, entry.name, *entry.area, "", nullptr, nullptr};
  run_body(entry, context, args,
           [&answer](Result<JsonText> result) { answer = std::move(result); });
  if (!answer) return fail("Command {} did not answer at once.", entry.name);
  if (!*answer) return pass_error(*answer);
  return parse_ordered_json((*answer)->str());
}

const CommandEntry* find_command_entry(std::span<const CommandEntry> entries,
                                       std::string_view name) {
  for (const auto& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace quorin
