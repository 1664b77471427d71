#include "shell/command_entry.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace quorin {

void run_command_entry(const CommandEntry& entry, const CommandContext& context, OrderedJson args,
                       CommandReply reply) noexcept {
  if (entry.runs != CommandRuns::kTask) {
    entry.body(context, args, std::move(reply));
    return;
  }
  auto shared_reply = std::make_shared<CommandReply>(std::move(reply));
  try {
    // Moved, not copied: copying a JSON value recurses once per nesting level.
    auto shared_args = std::make_shared<OrderedJson>(std::move(args));
    context.app.runtime().spawn([app = context.app, &entry, name = std::string(context.command),
                                 shared_args, shared_reply] {
      const CommandContext worker{app, name, *entry.area, "", nullptr, nullptr};
      entry.body(worker, *shared_args, std::move(*shared_reply));
    });
  } catch (const std::exception& error) {
    (*shared_reply)(fail("Command {} could not be started: {}", context.command, error.what()));
  }
}

Result<OrderedJson> answer_now(const CommandEntry& entry, const AppHandle& app,
                               const OrderedJson& args) {
  std::optional<Result<JsonText>> answer;
  const CommandContext context{app, entry.name, *entry.area, "", nullptr, nullptr};
  entry.body(context, args, [&answer](Result<JsonText> result) { answer = std::move(result); });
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
