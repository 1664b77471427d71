#pragma once
// Internal: the menu and tray commands' bodies take the application's menu registry and their
// arguments in the shell's wording; `registry_entry` makes one a command entry.

#include "core/json.h"
#include "core/result.h"
#include "menu_tray/menu_registry.h"
#include "shell/command_args.h"
#include "shell/command_entry.h"

namespace quorin {

using RegistryBody = Result<OrderedJson> (*)(MenuRegistry& registry, const CommandArgs& args);

template <RegistryBody body>
void registry_body(const CommandContext& context, const OrderedJson& args, CommandReply reply) {
  reply(body(MenuRegistry::of(context.app), context.read(args)));
}

template <RegistryBody body>
constexpr CommandEntry registry_entry(const CommandArea& area, std::string_view name) {
  return {name, &area, CommandRuns::kMainLoop, CommandNeeds::kMenuRegistry, registry_body<body>};
}

}  // namespace quorin
