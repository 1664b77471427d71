/*
 * Drives the tray commands end to end over the session bus. FakeTrayHost plays a panel's
 * StatusNotifierItem watcher: it owns the watcher's well-known name, records each item that
 * registers, and reads item properties back the way a host does. TrayCommandsTest finds commands
 * by their full name and runs them against a test application with a window. One test checks the
 * error when nothing owns the watcher name. The other creates a menu and a tray, checks what the
 * host sees, then changes visibility and title and finally removes the tray.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "menu_tray/menu_tray_commands.h"
#include "native_window/testing/app_with_window.h"
#include "native_window/testing/desktop_test.h"
#include "support/temp_dir.h"

namespace quorin {
namespace {

// A StatusNotifierItem host's watcher on the test's session bus, as a desktop's panel runs it:
// it records which items register.
class FakeTrayHost {
 public:
  // The object is registered before the name is requested, so registration calls can be answered
  // from the moment the name is owned.
  FakeTrayHost() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Only method calls and property reads are handled; property writes are not offered.
    static const GDBusInterfaceVTable vtable = {call, get_property, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0],
                                                &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    name_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<FakeTrayHost*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
    // Spins the loop until the name is acquired; tests then check owned(), so a name that was
    // never acquired fails the test.
    test_support::run_until([&] { return owned_; });
  }
  ~FakeTrayHost() {
    // Tears down in the reverse order of setup.
    g_bus_unown_name(name_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_object_unref(bus_);
  }

  bool owned() const { return owned_; }
  // The bus name and object path of the items that registered.
  std::vector<std::pair<std::string, std::string>> items;

  // A property of a registered item, read as a host reads it.
  GVariant* item_property(const std::pair<std::string, std::string>& item, const char* name) {
    GVariant* answer = nullptr;
    // Asks asynchronously and spins the loop until the reply comes. The item is served by this
    // same process, so the loop must keep running for it to answer.
    g_dbus_connection_call(
        bus_, item.first.c_str(), item.second.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer out) {
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          GVariant* value = nullptr;
          if (reply != nullptr) {
            g_variant_get(reply, "(v)", &value);
            g_variant_unref(reply);
          }
          *static_cast<GVariant**>(out) = value != nullptr ? value : g_variant_new_string("?");
        },
        &answer);
    test_support::run_until([&] { return answer != nullptr; });
    return answer;
  }

  std::string item_text(const std::pair<std::string, std::string>& item, const char* name) {
    GVariant* value = item_property(item, name);
    // Only string and object-path properties become text; any other type reads as empty. The Menu
    // check therefore needs an object path.
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                               g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(value, nullptr)
                           : "";
    g_variant_unref(value);
    return text;
  }

 private:
  static constexpr const char* kIntrospection = R"(<node>
    <interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
      <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <property name="ProtocolVersion" type="i" access="read"/>
    </interface></node>)";

  static void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                   const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                   gpointer self) {
    auto* host = static_cast<FakeTrayHost*>(self);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      // Items name either their object path (on their own bus name) or a bus name.
      if (service[0] == '/') {
        host->items.emplace_back(sender, service);
      } else {
        host->items.emplace_back(service, "/StatusNotifierItem");
      }
    }
    // Every method gets an empty reply, RegisterStatusNotifierHost included.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* name, GError**, gpointer) {
    const std::string property = name;
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    // RegisteredStatusNotifierItems always reads as empty; registered items are kept only in
    // items.
    return g_variant_new_strv(nullptr, 0);
  }

  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  guint name_ = 0;
  bool owned_ = false;
};

class TrayCommandsTest : public ::testing::Test {
 protected:
  // Looks the command up by its full name "plugin:{area}|{name}", so a misspelt name fails the
  // test instead of finding nothing quietly.
  Result<OrderedJson> call(std::string_view area, std::string_view name, const OrderedJson& args) {
    // Any area other than "tray" searches the menu commands.
    const auto commands = area == "tray" ? tray_commands() : menu_commands();
    for (const auto& command : commands) {
      if (command.name == fmt::format("plugin:{}|{}", area, name)) {
        return answer_now(command, desktop_.app, args);
      }
    }
    ADD_FAILURE() << "no command " << area << "|" << name;
    return fail("no such command");
  }
  OrderedJson ok(std::string_view area, std::string_view name, const OrderedJson& args) {
    auto answer = call(area, name, args);
    // A failed call is recorded with its command name and error, and the test continues with a
    // default JSON value.
    EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
    return answer.value_or(OrderedJson());
  }
  // A 2 x 2 red icon as RGBA pixels.
  static OrderedJson red_icon() {
    OrderedJson rgba = OrderedJson::array();
    for (int i = 0; i < 4; ++i) {
      // Each pixel is 255, 0, 0, 255 (opaque red), giving 16 bytes for the four pixels.
      for (int byte : {255, 0, 0, 255}) rgba.push_back(byte);
    }
    return {{"rgba", rgba}, {"width", 2}, {"height", 2}};
  }

  // Only passed as tempDirPath, so the test can show that nothing is written there.
  test_support::TempDir temp_;
  test_support::AppWithWindow desktop_;
};

TEST_F(TrayCommandsTest, WithoutATrayHostTheDesktopSaysItOffersNoTray) {
  QUORIN_REQUIRE_DESKTOP();
  // No FakeTrayHost runs in this test, so nothing owns the watcher name. The failed new must also
  // leave no tray behind.
  const auto answer = call("tray", "new", {{"options", {{"id", "quorin"}}}});
  EXPECT_EQ(answer.error(),
            "The desktop offers no tray: no StatusNotifierItem host runs on the session bus "
            "(nothing owns org.kde.StatusNotifierWatcher).");
  EXPECT_TRUE(ok("tray", "get_by_id", {{"id", "quorin"}}).is_null());
}

TEST_F(TrayCommandsTest, ATrayIconRegistersWithTheHostAndShowsItsIconTitleMenuAndVisibility) {
  QUORIN_REQUIRE_DESKTOP();
  FakeTrayHost host;
  ASSERT_TRUE(host.owned());
  const auto menu =
      ok("menu", "new",
         {{"kind", "Menu"}, {"options", {{"items", {{{"id", "show"}, {"text", "Show Quorin"}}}}}}});
  const auto tray = ok("tray", "new",
                       {{"options",
                         {{"id", "quorin"},
                          {"icon", red_icon()},
                          {"title", "Quorin"},
                          {"tempDirPath", (temp_ / "icons").string()},
                          {"menu", menu["rid"]}}}});
  EXPECT_EQ(tray["id"], "quorin");
  // Registration reaches the host asynchronously, so the loop runs until an item appears.
  ASSERT_TRUE(test_support::run_until([&] { return !host.items.empty(); }));
  const auto item = host.items.front();
  EXPECT_EQ(host.item_text(item, "Id"), "quorin");
  EXPECT_EQ(host.item_text(item, "Status"), "Active");
  EXPECT_EQ(host.item_text(item, "Title"), "Quorin");
  // The icon files go into the program's own folder, never the one the page names.
  const std::filesystem::path icons =
      std::filesystem::path(g_get_user_runtime_dir()) / "quorin-tray-icons";
  EXPECT_EQ(host.item_text(item, "IconThemePath"), icons.string());
  EXPECT_FALSE(std::filesystem::exists(temp_ / "icons"));
  // The host gets the name without its extension; the file is found by adding ".png", as show_icon
  // names it.
  const auto icon_name = host.item_text(item, "IconName");
  ASSERT_TRUE(std::filesystem::exists(icons / (icon_name + ".png"))) << icon_name;
  GError* error = nullptr;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file((icons / (icon_name + ".png")).c_str(), &error);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 2);
  // The first byte is the red channel of the first pixel, which red_icon sets to 255.
  EXPECT_EQ(gdk_pixbuf_get_pixels(icon)[0], 255);
  g_object_unref(icon);
  EXPECT_FALSE(host.item_text(item, "Menu").empty());

  ok("tray", "set_visible", {{"rid", tray["rid"]}, {"visible", false}});
  // Status and title changes reach the host asynchronously, so each check polls.
  ASSERT_TRUE(test_support::run_until([&] { return host.item_text(item, "Status") == "Passive"; }));
  ok("tray", "set_title", {{"rid", tray["rid"]}, {"title", "Quorin (3 new)"}});
  ASSERT_TRUE(
      test_support::run_until([&] { return host.item_text(item, "Title") == "Quorin (3 new)"; }));

  EXPECT_EQ(ok("tray", "get_by_id", {{"id", "quorin"}})["rid"], tray["rid"]);
  // The second new fails on the duplicate id before the bus is asked.
  EXPECT_EQ(call("tray", "new", {{"options", {{"id", "quorin"}}}}).error(),
            "A tray icon with the id `quorin` exists already.");
  ok("tray", "remove_by_id", {{"id", "quorin"}});
  EXPECT_TRUE(ok("tray", "get_by_id", {{"id", "quorin"}}).is_null());
  // Removing the tray also deletes its icon file.
  EXPECT_FALSE(std::filesystem::exists(icons / (icon_name + ".png")));
  // After removal, the rid is unknown to every command that looks a tray up by rid.
  EXPECT_EQ(call("tray", "set_title", {{"rid", tray["rid"]}, {"title", "x"}}).error(),
            "Tray icon resource " + tray["rid"].dump() + " does not exist.");
}

}  // namespace
}  // namespace quorin
