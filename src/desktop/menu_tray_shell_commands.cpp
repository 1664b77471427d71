/*
 * Adapts the menu and tray command lists to the shell's command table. shell_table builds, once
 * per list, a static array of names "plugin:<area>|<name>" and a static array of entries whose
 * names view into it. Each entry is paired with a shell_body fixed at compile time to one index.
 */
#include "desktop/menu_tray_shell_commands.h"

#include <array>
#include <string>
#include <utility>

#include "menu_tray/menu_tray_commands.h"

namespace quorin {
namespace {

template <std::span<const MenuTrayCommand> (*commands)(), size_t index>
void shell_body(const OrderedJson& args, const desktop::ShellContext& context,
                desktop::ShellReply reply) {
  // Runs the command's body synchronously and hands its result to reply before returning.
  reply(commands()[index].body(context.app, args));
}

template <std::span<const MenuTrayCommand> (*commands)(), size_t count, size_t... index>
std::span<const desktop::ShellCommand> shell_table(std::index_sequence<index...>) {
  static const std::array<std::string, count> names{(std::string("plugin:") +
                                                     std::string(commands()[index].area) + "|" +
                                                     std::string(commands()[index].name))...};
  static const std::array<desktop::ShellCommand, count> table{
      desktop::ShellCommand{names[index], shell_body<commands, index>}...};
  return table;
}

}  // namespace

std::span<const desktop::ShellCommand> menu_shell_commands() {
  // The count is fixed here; the test checks that the table's size equals menu_commands().size().
  return shell_table<menu_commands, 22>(std::make_index_sequence<22>());
}

std::span<const desktop::ShellCommand> tray_shell_commands() {
  return shell_table<tray_commands, 12>(std::make_index_sequence<12>());
}

}  // namespace quorin
