// The menu and tray commands as entries of the shell's command table.
#include "desktop/menu_tray_shell_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "menu_tray/menu_tray_commands.h"
#include "shell/headless_event_sink.h"

namespace quorin::desktop {
namespace {

// Pairs a shell table with the command list it was built from, so both areas run through the same
// checks.
struct Area {
  std::span<const ShellCommand> table;
  std::span<const MenuTrayCommand> commands;
};

TEST(MenuTrayShellCommands, NameEveryMenuAndTrayCommandInItsOrder) {
  for (const auto& [table, commands] : {Area{menu_shell_commands(), menu_commands()},
                                        Area{tray_shell_commands(), tray_commands()}}) {
    ASSERT_EQ(table.size(), commands.size());
    for (size_t i = 0; i < table.size(); ++i) {
      // For example, a menu command named "new" must appear as "plugin:menu|new" at the same
      // index.
      EXPECT_EQ(table[i].name, fmt::format("plugin:{}|{}", commands[i].area, commands[i].name));
      EXPECT_NE(table[i].body, nullptr) << table[i].name;
    }
  }
}

TEST(MenuTrayShellCommands, RunTheCommandsBodyAndAnswerAtOnce) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const AppHandle app{std::make_shared<HeadlessEventSink>(), std::make_shared<Runtime>(1),
                      PathResolver("com.quorin.desktop")};
  // Window and view are null, so the commands run here get only the app handle and their
  // arguments.
  const ShellContext context{app, "main", nullptr, nullptr};
  // Finds the command by its full name and calls it. answer is set only if the body replied before
  // returning, so a late or missing reply fails the expectation.
  const auto run = [&](std::string_view name, const OrderedJson& args) {
    std::optional<Result<OrderedJson>> answer;
    for (const auto& command : menu_shell_commands()) {
      if (command.name == name) {
        command.body(args, context,
                     [&](Result<OrderedJson> result) { answer = std::move(result); });
      }
    }
    EXPECT_TRUE(answer && answer->has_value()) << name;
    return answer && answer->has_value() ? **answer : OrderedJson();
  };
  // Creates menu item "x", then reads its text back through the rid from the first reply and
  // expects "X".
  const OrderedJson item = run("plugin:menu|new", OrderedJson::parse(R"({"kind":"MenuItem",
      "options":{"id":"x","text":"X"}})"));
  EXPECT_EQ(item["id"], "x");
  EXPECT_EQ(run("plugin:menu|text", {{"rid", item["rid"]}}), "X");
}

}  // namespace
}  // namespace quorin::desktop
