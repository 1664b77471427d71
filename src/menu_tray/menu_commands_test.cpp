/*
 * Drives the menu commands through the table that menu_commands() returns, against the fixture's
 * test application, and checks both the JSON answers and the GTK widgets the menus become. The
 * fixture's call finds a command by its full name and answers it at once with JSON arguments; ok
 * also requires success. rid_args, ids_of, labels_of and find_menu_bar turn resources and widgets
 * into values the tests compare. The cases cover building and editing a menu, refusal messages,
 * refused loops, the window menu bar and a context menu.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "menu_tray/menu_tray_commands.h"
#include "native_window/testing/app_with_window.h"
#include "native_window/testing/desktop_test.h"

namespace quorin {
namespace {

class MenuCommandsTest : public ::testing::Test {
 protected:
  // Searches the table by full name; an unknown name records a failure and still returns an error,
  // so the test goes on.
  Result<OrderedJson> call(std::string_view name, const std::string& args = "{}") {
    for (const auto& command : menu_commands()) {
      if (command.name == fmt::format("plugin:menu|{}", name)) {
        return answer_now(command, desktop_.app, OrderedJson::parse(args));
      }
    }
    ADD_FAILURE() << "no menu command " << name;
    return fail("no such command");
  }
  // A failed command fails the test with its error text and gives JSON null, so later checks fail
  // rather than stop the run.
  OrderedJson ok(std::string_view name, const std::string& args = "{}") {
    auto answer = call(name, args);
    EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
    return answer.value_or(OrderedJson());
  }
  // `more` is spliced in before the closing brace and must begin with a comma: rid 7 with
  // `,"id":"x"` gives {"rid":7,"id":"x"}.
  static std::string rid_args(const OrderedJson& item, const std::string& more = "") {
    return "{\"rid\":" + item["rid"].dump() + more + "}";
  }
  // The id of each direct item, in menu order, as the items command answers them.
  std::vector<std::string> ids_of(const OrderedJson& menu) {
    std::vector<std::string> ids;
    for (const auto& item : ok("items", rid_args(menu))) ids.push_back(item["id"]);
    return ids;
  }

  test_support::AppWithWindow desktop_;
};

std::vector<std::string> labels_of(GtkWidget* shell) {
  std::vector<std::string> labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* child = children; child != nullptr; child = child->next) {
    // Separators have no label, so they read as "---"; a null label reads as an empty string.
    if (GTK_IS_SEPARATOR_MENU_ITEM(child->data)) {
      labels.push_back("---");
      continue;
    }
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(child->data));
    labels.push_back(label != nullptr ? label : "");
  }
  g_list_free(children);
  return labels;
}

GtkWidget* find_menu_bar(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  // Depth first; the loop stops at the first bar found.
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = find_menu_bar(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

TEST_F(MenuCommandsTest, AMenuIsBuiltReadBackAndChanged) {
  QUORIN_REQUIRE_DESKTOP();
  const auto menu = ok("new", R"({"kind":"Menu","options":{"id":"main-menu","items":[
      {"id":"save","text":"Save","accelerator":"CmdOrCtrl+S"},
      {"id":"wrap","text":"Wrap lines","checked":true},
      {"item":"Separator"},
      {"id":"more","text":"More","items":[{"id":"about","text":"About Quorin"}]}]}})");
  EXPECT_EQ(menu["kind"], "Menu");
  EXPECT_EQ(menu["id"], "main-menu");
  // Four direct items: "about" sits in the submenu and is not counted.
  EXPECT_EQ(ids_of(menu).size(), 4u);
  const auto items = ok("items", rid_args(menu));
  EXPECT_EQ(items[0]["kind"], "MenuItem");
  EXPECT_EQ(items[1]["kind"], "Check");
  EXPECT_EQ(items[2]["kind"], "Predefined");
  EXPECT_EQ(items[3]["kind"], "Submenu");
  EXPECT_EQ(ok("text", rid_args(items[0])), "Save");
  EXPECT_EQ(ok("is_enabled", rid_args(items[0])), true);
  EXPECT_EQ(ok("is_checked", rid_args(items[1])), true);

  // Items of a submenu are found by their id from the menu.
  const auto about = ok("get", rid_args(menu, R"(,"id":"about")"));
  EXPECT_EQ(ok("text", rid_args(about)), "About Quorin");
  EXPECT_TRUE(ok("get", rid_args(menu, R"(,"id":"nothing")")).is_null());

  ok("set_text", rid_args(items[0], R"(,"text":"Save as")"));
  ok("set_enabled", rid_args(items[0], R"(,"enabled":false)"));
  ok("set_checked", rid_args(items[1], R"(,"checked":false)"));
  EXPECT_EQ(ok("text", rid_args(items[0])), "Save as");
  EXPECT_EQ(ok("is_enabled", rid_args(items[0])), false);
  EXPECT_EQ(ok("is_checked", rid_args(items[1])), false);

  const auto quit = ok("new", R"({"kind":"MenuItem","options":{"id":"quit","text":"Quit"}})");
  ok("prepend", rid_args(menu, R"(,"items":[)" + quit["rid"].dump() + "]"));
  ok("insert", rid_args(menu, R"(,"position":2,"items":[{"id":"new","text":"New"}])"));
  // Tracing the order: [save, wrap, separator, more] becomes [quit, save, wrap, ...] after the
  // prepend, then [quit, save, new, wrap, separator, more] after the insert at 2.
  EXPECT_EQ(ids_of(menu).front(), "quit");
  EXPECT_EQ(ids_of(menu)[2], "new");
  ok("remove", rid_args(menu, R"(,"item":)" + quit["rid"].dump()));
  const auto removed = ok("remove_at", rid_args(menu, R"(,"position":1)"));
  EXPECT_EQ(removed["id"], "new");
  // After removing quit and the item at 1, the separator's generated id is third, so it is
  // compared against itself.
  EXPECT_EQ(ids_of(menu), (std::vector<std::string>{"save", "wrap", ids_of(menu)[2], "more"}));
  // A position past the four items answers null rather than an error.
  EXPECT_TRUE(ok("remove_at", rid_args(menu, R"(,"position":40)")).is_null());
  // A removed item stays a resource of its own until it is closed.
  EXPECT_EQ(ok("text", rid_args(quit)), "Quit");
  // The first close succeeds, and the second finds nothing to close.
  EXPECT_TRUE(close_menu_tray_resource(desktop_.app, quit["rid"].get<uint32_t>()));
  EXPECT_FALSE(close_menu_tray_resource(desktop_.app, quit["rid"].get<uint32_t>()));
}

TEST_F(MenuCommandsTest, WrongResourcesAndArgumentsAreRefusedWithAReason) {
  QUORIN_REQUIRE_DESKTOP();
  const auto item = ok("new", R"({"kind":"MenuItem","options":{"text":"Plain"}})");
  EXPECT_FALSE(item["id"].get<std::string>().empty());  // an id is made when none is given
  const std::string rid = item["rid"].dump();
  // Each refusal is compared word for word, so these tests fix the texts the commands give.
  EXPECT_EQ(call("text", R"({"rid":999999})").error(), "Menu resource 999999 does not exist.");
  EXPECT_EQ(call("is_checked", rid_args(item)).error(),
            "Menu resource " + rid + " is a MenuItem, which has no checked state.");
  EXPECT_EQ(call("append", rid_args(item, R"(,"items":[])")).error(),
            "Menu resource " + rid + " is a MenuItem, not a menu or submenu.");
  EXPECT_EQ(call("text", rid_args(item, R"(,"kind":"Check")")).error(),
            "Menu resource " + rid + " is a MenuItem, not a Check.");
  EXPECT_EQ(call("set_accelerator", rid_args(item, R"(,"accelerator":"Hyper+Q")")).error(),
            "Invalid accelerator `Hyper+Q`: unknown modifier `Hyper`.");
  EXPECT_EQ(call("set_enabled", rid_args(item)).error(),
            "invalid args `enabled` for command `menu|set_enabled`: missing required key");
  EXPECT_EQ(call("new", R"({"kind":"Window"})").error(),
            "invalid args `kind` for command `menu|new`: unknown menu item kind `Window`");
  ok("set_accelerator", rid_args(item, R"(,"accelerator":"Ctrl+Shift+Plus")"));
  // Plus is taken as a key name, and null clears the accelerator again.
  ok("set_accelerator", rid_args(item, R"(,"accelerator":null)"));
  // The fixture offers no "main" window handle here, so the popup is refused with the wording for
  // "main".
  EXPECT_EQ(call("popup", rid_args(ok("new", R"({"kind":"Menu"})"))).error(),
            "Quorin window is not available.");
}

TEST_F(MenuCommandsTest, AMenuNeverHoldsItselfOrAMenuAboveIt) {
  QUORIN_REQUIRE_DESKTOP();
  // menu > outer > inner, and a plain submenu beside them.
  const auto inner = ok("new", R"({"kind":"Submenu","options":{"id":"inner","text":"Inner"}})");
  const auto outer =
      ok("new", R"({"kind":"Submenu","options":{"id":"outer","text":"Outer","items":[)" +
                    inner["rid"].dump() + "]}}");
  const auto menu =
      ok("new", R"({"kind":"Menu","options":{"items":[)" + outer["rid"].dump() + "]}}");
  const auto other = ok("new", R"({"kind":"Submenu","options":{"id":"other","text":"Other"}})");
  // References to the JSON answers above, which outlive the loop.
  struct Case {
    const char* command;
    const OrderedJson& target;
    const OrderedJson& item;
  };
  // Each case would make a loop: a submenu into itself, or a menu into one it holds, as outer
  // holds inner.
  for (const Case& c : {Case{"append", inner, inner}, Case{"prepend", inner, outer},
                        Case{"append", outer, outer}, Case{"append", other, other}}) {
    const std::string rid = c.item["rid"].dump(), into = c.target["rid"].dump();
    const std::string extra = std::string(",\"items\":[{\"rid\":") + rid + "}]";
    EXPECT_EQ(call(c.command, rid_args(c.target, extra)).error(),
              fmt::format("invalid args `items` for command `menu|{}`: menu resource {} is menu "
                          "resource {} or holds it",
                          c.command, rid, into))
        << c.command << " " << rid << " into " << into;
  }
  // The [rid, kind] form is refused the same way; only the start of the message is checked.
  EXPECT_EQ(call("insert", rid_args(inner, R"(,"position":0,"items":[[)" + outer["rid"].dump() +
                                               R"(,"Submenu"]])"))
                .error()
                .find("invalid args `items`"),
            0u);
  // No refused call added anything, since existing items are checked before any insertion.
  EXPECT_TRUE(ids_of(inner).empty());

  // A submenu may still sit in two places, and be found and shown from both.
  ok("append", rid_args(inner, ",\"items\":[" + other["rid"].dump() + "]"));
  ok("append", rid_args(outer, ",\"items\":[" + other["rid"].dump() + "]"));
  ok("append", rid_args(other, R"(,"items":[{"id":"leaf","text":"Leaf"}])"));
  EXPECT_EQ(ok("get", rid_args(menu, R"(,"id":"leaf")"))["id"], "leaf");
  EXPECT_TRUE(ok("get", rid_args(menu, R"(,"id":"none")")).is_null());
}

TEST_F(MenuCommandsTest, TheWindowMenuShowsAsAMenuBarAboveTheContentAndReportsItsItems) {
  QUORIN_REQUIRE_DESKTOP();
  test_support::TestWindow window;
  // Makes the "main" label resolve, so the window commands have a window to act on.
  desktop_.set_main_window(window.window);
  const auto menu = ok("new", R"({"kind":"Menu","options":{"items":[
      {"id":"file","text":"File","items":[{"id":"open","text":"Open","accelerator":"Ctrl+O"},
                                          {"item":"Separator"},{"item":"Quit"}]},
      {"id":"help","text":"Help","items":[]}]}})");
  // A null answer means no window menu was set before.
  EXPECT_TRUE(ok("set_as_window_menu", rid_args(menu)).is_null());

  GtkWidget* bar = find_menu_bar(window.window);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(labels_of(bar), (std::vector<std::string>{"File", "Help"}));
  // The content is still the window's content, below the bar.
  EXPECT_EQ(window_content(GTK_WINDOW(window.window)), window.content);
  EXPECT_TRUE(gtk_widget_is_ancestor(window.content, window.window));

  const auto file = ok("get", rid_args(menu, R"(,"id":"file")"));
  ok("set_text", rid_args(file, R"(,"text":"Library")"));
  // The bar is looked up again after the change instead of reusing the old pointer.
  bar = find_menu_bar(window.window);
  EXPECT_EQ(labels_of(bar), (std::vector<std::string>{"Library", "Help"}));

  GList* top = gtk_container_get_children(GTK_CONTAINER(bar));
  GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(top->data));
  g_list_free(top);
  EXPECT_EQ(labels_of(submenu), (std::vector<std::string>{"Open", "---", "Quit"}));
  GList* entries = gtk_container_get_children(GTK_CONTAINER(submenu));
  // Activating "Open" should emit exactly one event whose payload is its id.
  gtk_menu_item_activate(GTK_MENU_ITEM(entries->data));
  g_list_free(entries);
  const auto activated = desktop_.events->payloads("menu-item-activated");
  ASSERT_EQ(activated.size(), 1u);
  EXPECT_EQ(activated[0].dump(), R"({"id":"open"})");

  // A second window menu replaces the first, which the call answers.
  const auto other = ok("create_default", "{}");
  // The answer describes the menu just replaced.
  EXPECT_EQ(ok("set_as_window_menu", rid_args(other))["rid"], menu["rid"]);
  EXPECT_EQ(labels_of(find_menu_bar(window.window)),
            (std::vector<std::string>{"Quorin", "Edit", "View", "Window"}));
  // The application menu is tracked apart from window menus, so its first setting also answers
  // null.
  EXPECT_TRUE(ok("set_as_app_menu", rid_args(menu)).is_null());
  EXPECT_EQ(ok("set_as_app_menu", rid_args(other))["rid"], menu["rid"]);
}

TEST_F(MenuCommandsTest, AContextMenuOpensAtAPositionInTheWindow) {
  QUORIN_REQUIRE_DESKTOP();
  test_support::TestWindow window;
  desktop_.set_main_window(window.window);
  const auto menu = ok("new", R"({"kind":"Menu","options":{"items":[
      {"id":"copy-image","text":"Copy image"},{"id":"share","text":"Share…"}]}})");
  ASSERT_TRUE(ok("popup", rid_args(menu, R"(,"at":{"x":40,"y":30})")).is_null());
  GtkWidget* shown = nullptr;
  // The popup is shown asynchronously, so the main loop runs until a menu attached to the window
  // is mapped.
  ASSERT_TRUE(test_support::run_until([&] {
    GList* menus = gtk_menu_get_for_attach_widget(window.window);
    shown = menus != nullptr && gtk_widget_get_mapped(GTK_WIDGET(menus->data))
                ? GTK_WIDGET(menus->data)
                : nullptr;
    return shown != nullptr;
  }));
  EXPECT_EQ(labels_of(shown), (std::vector<std::string>{"Copy image", "Share…"}));
  // Deactivating queues the idle destroy, which detaches the menu, so the attach list empties.
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(shown));
  EXPECT_TRUE(test_support::run_until(
      [&] { return gtk_menu_get_for_attach_widget(window.window) == nullptr; }));
}

}  // namespace
}  // namespace quorin
