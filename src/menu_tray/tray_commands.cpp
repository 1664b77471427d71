// The 12 tray commands: tray icons over the StatusNotifierItem protocol (through
// libayatana-appindicator), where the desktop runs a StatusNotifierItem host.

#include <libayatana-appindicator/app-indicator.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "core/uuid.h"
#include "menu_tray/icon_image.h"
#include "menu_tray/menu_registry.h"
#include "menu_tray/menu_tray_commands.h"
#include "menu_tray/registry_body.h"
#include "shell/command_args.h"

namespace quorin {
namespace {

// One tray icon's state as the commands set it. The fields are kept so that show_icon, show_title
// and show_menu can rebuild the indicator from them. The indicator reference is held here until
// release drops it.
struct TrayIcon {
  uint32_t rid = 0;
  std::string id;
  AppIndicator* indicator = nullptr;
  std::optional<uint32_t> menu;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  bool visible = true;
  std::optional<std::string> temp_dir;  // the page's choice, kept; icons go to icon_folder()
  SharedPixbuf icon;
  std::string icon_file;  // the icon as the host reads it, a PNG in icon_folder()
  // Grows by one on each icon write, so each file gets a new name: tray 5 writes
  // quorin-tray-5-1.png first, then quorin-tray-5-2.png.
  unsigned icon_serial = 0;
  bool icon_as_template = false;
  bool menu_on_left_click = true;
};

// Whether the desktop shows tray icons: a StatusNotifierItem host owns the watcher's name on
// the session bus. Without one, an indicator would fall back to a protocol no host here reads.
Status desktop_offers_tray() {
  // Each failure frees its GError and reports the reason, using "unknown error" when GLib gave
  // none.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string reason = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("The desktop offers no tray: there is no session bus ({}).", reason);
  }
  // Asks the bus daemon whether any connection owns the watcher's name, waiting at most 5000 ms.
  // The call blocks the calling thread until it is answered.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  // The bus reference is dropped as soon as the call returns, before its reply is examined.
  g_object_unref(bus);
  if (reply == nullptr) {
    std::string reason = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("The desktop offers no tray: the session bus did not answer ({}).", reason);
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) {
    return fail(
        "The desktop offers no tray: no StatusNotifierItem host runs on the session bus (nothing "
        "owns org.kde.StatusNotifierWatcher).");
  }
  return {};
}

// The program's own folder for the icon files that hosts read: the user's runtime folder (GLib
// falls back to the cache folder without one). Never a folder the page names: its tempDirPath is
// kept and writes nothing, so a page cannot make folders or copy pictures where it likes.
std::filesystem::path icon_folder() {
  // Example: with a runtime folder of /run/user/1000, the icons go to
  // /run/user/1000/quorin-tray-icons.
  return std::filesystem::path(g_get_user_runtime_dir()) / "quorin-tray-icons";
}

void forget_icon_file(TrayIcon& tray) {
  // Deleting a file that is already gone is not an error, because the error code is dropped. The
  // path is cleared either way, so release and show_icon never delete the same path twice.
  if (tray.icon_file.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(tray.icon_file, ignored);
  tray.icon_file.clear();
}

// Hosts read the icon by name from a folder: each change is a new file, so that no host keeps
// showing a cached picture.
Status show_icon(TrayIcon& tray) {
  // The old file is deleted before anything else, so a tray keeps at most one file in the folder.
  forget_icon_file(tray);
  if (!tray.icon) {
    // With no picture, the indicator gets an empty icon name and description, and nothing is
    // written.
    app_indicator_set_icon_full(tray.indicator, "", "");
    return {};
  }
  const auto folder = icon_folder();
  // Only the user may look in: the pictures are the page's.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return fail("Could not write the tray icon into {}: {}", folder.string(), g_strerror(errno));
  }
  // The rid in the name keeps different trays' files apart in the shared folder.
  const std::string name = fmt::format("quorin-tray-{}-{}", tray.rid, ++tray.icon_serial);
  const auto file = folder / (name + ".png");
  GError* save_error = nullptr;
  if (!gdk_pixbuf_save(tray.icon.get(), file.c_str(), "png", &save_error, nullptr)) {
    std::string reason = save_error != nullptr ? save_error->message : "unknown error";
    g_clear_error(&save_error);
    return fail("Could not write the tray icon into {}: {}", folder.string(), reason);
  }
  tray.icon_file = file.string();
  // The host is given the folder and a name without its extension. The tooltip travels as the
  // icon's description, which is why set_tooltip writes the icon again.
  app_indicator_set_icon_theme_path(tray.indicator, folder.c_str());
  app_indicator_set_icon_full(tray.indicator, name.c_str(), tray.tooltip.value_or("").c_str());
  return {};
}

// Hosts show nothing for an item without a menu, so an icon without one gets an empty menu.
void show_menu(MenuRegistry& registry, TrayIcon& tray) {
  // A menu rid that no longer resolves falls back to an empty menu, the same as having no menu.
  const MenuNode* menu = tray.menu ? registry.find(*tray.menu) : nullptr;
  GtkWidget* shell = menu ? build_menu_shell(registry, *menu, false, nullptr) : gtk_menu_new();
  gtk_widget_show_all(shell);
  // Each call builds a new widget tree, which lets refresh_all_menus rebuild every tray after
  // menus change.
  app_indicator_set_menu(tray.indicator, GTK_MENU(shell));
}

void show_title(TrayIcon& tray) {
  app_indicator_set_title(tray.indicator, tray.title.value_or("").c_str());
  app_indicator_set_label(tray.indicator, tray.title.value_or("").c_str(), "");
}

void release(TrayIcon& tray) {
  forget_icon_file(tray);
  if (tray.indicator != nullptr) {
    // PASSIVE hides the item from the host before the reference is dropped. Because the pointer is
    // nulled, a second release only clears the icon file.
    app_indicator_set_status(tray.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(tray.indicator);
    tray.indicator = nullptr;
  }
}

// The application's tray icons, kept with its menus; they go with the application.
struct TrayTable {
  // Keyed by rid. Ids are kept unique by new_tray but are looked up by walking the map.
  std::map<uint32_t, TrayIcon> icons;
  // Runs when the registry drops its last reference to the table; it hides each indicator and
  // deletes its icon file.
  ~TrayTable() {
    for (auto& [_, tray] : icons) release(tray);
  }
};

std::map<uint32_t, TrayIcon>& trays(MenuRegistry& registry) {
  // The table is created on first use and stored type-erased in the registry. The cast below holds
  // only as long as tray_icons is filled nowhere but here.
  if (!registry.tray_icons) registry.tray_icons = std::make_shared<TrayTable>();
  return static_cast<TrayTable*>(registry.tray_icons.get())->icons;
}

void refresh_all_menus(MenuRegistry& registry) {
  // new_tray installs this as registry.refresh_tray_menus, so menu changes can rebuild every
  // tray's menu.
  for (auto& [_, tray] : trays(registry)) show_menu(registry, tray);
}

// An indicator's application (AppHandle::Weak), for its signals.
constexpr const char* kTrayAppKey = "quorin-tray-app";

// Every set_ command finds its tray here through the required "rid" key. An unknown rid fails with
// "Tray icon resource {rid} does not exist."
Result<TrayIcon*> named_tray(MenuRegistry& registry, const CommandArgs& args) {
  auto rid = args.rid();
  if (!rid) return pass_error(rid);
  const auto found = trays(registry).find(*rid);
  if (found == trays(registry).end()) return fail("Tray icon resource {} does not exist.", *rid);
  // std::map nodes do not move when other entries are inserted, so this pointer stays valid until
  // its own entry is erased.
  return &found->second;
}

OrderedJson describe(const TrayIcon& tray) {
  OrderedJson value = OrderedJson::object();
  value["rid"] = tray.rid;
  value["id"] = tray.id;
  return value;
}

// An absent or null "menu" key gives nullopt, meaning no menu. A given rid must name a menu or
// submenu; any other kind is refused with its kind named in the message.
Result<std::optional<uint32_t>> menu_of(MenuRegistry& registry, const CommandArgs& args) {
  auto rid = args.optional_rid("menu");
  if (!rid) return pass_error(rid);
  if (*rid) {
    const MenuNode* node = registry.find(**rid);
    if (node == nullptr) return fail("Menu resource {} does not exist.", **rid);
    if (node->kind != ItemKind::kMenu && node->kind != ItemKind::kSubmenu) {
      return fail("Menu resource {} is a {}, not a menu or submenu.", **rid, kind_name(node->kind));
    }
  }
  return *rid;
}

Result<SharedPixbuf> icon_of(const MenuRegistry& registry, const CommandArgs& args) {
  const OrderedJson* value = args.find("icon");
  // An absent or null "icon" key yields an empty SharedPixbuf, which show_icon treats as no icon.
  // So set_icon without an icon clears the picture.
  if (value == nullptr) return SharedPixbuf();
  return load_icon(registry, args, "icon", *value);
}

Result<OrderedJson> new_tray(MenuRegistry& registry, const CommandArgs& args) {
  const OrderedJson none = OrderedJson::object();
  const OrderedJson* given = args.find("options");
  // A missing or null "options" key reads as an empty object, so every option takes its default.
  // The options get their own reader with the same command name and wording, so errors still name
  // this command.
  const CommandArgs options(args.command(), given != nullptr ? *given : none, args.wording());
  auto id = options.optional_text("id");
  if (!id) return pass_error(id);
  TrayIcon tray;
  tray.id = id->value_or(new_uuid_v4());
  // Duplicate ids are refused before the other options are read. This lets get_by_id and
  // remove_by_id stop at the first match.
  for (const auto& [_, other] : trays(registry)) {
    if (other.id == tray.id) return fail("A tray icon with the id `{}` exists already.", tray.id);
  }
  auto icon = icon_of(registry, options);
  if (!icon) return pass_error(icon);
  auto menu = menu_of(registry, options);
  if (!menu) return pass_error(menu);
  auto tooltip = options.optional_text("tooltip");
  if (!tooltip) return pass_error(tooltip);
  auto title = options.optional_text("title");
  if (!title) return pass_error(title);
  auto temp_dir = options.optional_text("tempDirPath");
  if (!temp_dir) return pass_error(temp_dir);
  auto as_template = options.given_flag("iconAsTemplate");
  if (!as_template) return pass_error(as_template);
  auto on_left = options.given_flag("showMenuOnLeftClick");
  if (!on_left) return pass_error(on_left);
  // The bus is asked only after every option has been read and checked, so a malformed call gets
  // the same error whether or not the desktop has a tray. Nothing is created and no rid is taken
  // before this point.
  if (auto offered = desktop_offers_tray(); !offered) return pass_error(offered);

  tray.rid = registry.next_rid();
  tray.icon = *icon;
  tray.menu = *menu;
  tray.tooltip = *tooltip;
  tray.title = *title;
  tray.temp_dir = *temp_dir;
  tray.icon_as_template = as_template->value_or(false);
  tray.menu_on_left_click = on_left->value_or(true);
  // The indicator starts with an empty icon name; show_icon below supplies the real one.
  tray.indicator =
      app_indicator_new(tray.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  // The tray is moved into the table before the signal is connected, so the handler data and all
  // later calls use the stored entry, not the moved-from local.
  TrayIcon& stored = trays(registry)[tray.rid] = std::move(tray);
  if (const auto app = registry.app()) {
    // The weak handle is freed together with the indicator. It lets the scroll handler reach the
    // registry without keeping the application alive. Without an app, no handle is attached and
    // the handler returns at once.
    g_object_set_data_full(G_OBJECT(stored.indicator), kTrayAppKey,
                           new AppHandle::Weak(app->weak()),
                           [](gpointer weak) { delete static_cast<AppHandle::Weak*>(weak); });
  }
  g_signal_connect(stored.indicator, "scroll-event",
                   G_CALLBACK(+[](AppIndicator* indicator, gint delta, GdkScrollDirection direction,
                                  gpointer data) {
                     // The tray is found again by the rid passed as user data, so a scroll after
                     // the tray was removed or the app went away is ignored.
                     const auto* weak = static_cast<AppHandle::Weak*>(
                         g_object_get_data(G_OBJECT(indicator), kTrayAppKey));
                     const auto app = weak != nullptr ? weak->lock() : std::nullopt;
                     if (!app) return;
                     auto& registry = MenuRegistry::of(*app);
                     const auto found = trays(registry).find(GPOINTER_TO_UINT(data));
                     if (found == trays(registry).end()) return;
                     OrderedJson payload = OrderedJson::object();
                     payload["id"] = found->second.id;
                     payload["type"] = "Scroll";
                     payload["delta"] = delta;
                     // Any direction other than up, down or left is reported as "Right".
                     payload["direction"] = direction == GDK_SCROLL_UP     ? "Up"
                                            : direction == GDK_SCROLL_DOWN ? "Down"
                                            : direction == GDK_SCROLL_LEFT ? "Left"
                                                                           : "Right";
                     registry.emit("tray-icon-event", payload);
                   }),
                   GUINT_TO_POINTER(stored.rid));
  // Reinstalled on every new, bound to the registry that holds it.
  registry.refresh_tray_menus = [&registry] { refresh_all_menus(registry); };
  // If the icon cannot be written, the new tray is released and erased, so a failed new leaves no
  // entry and no indicator. The rid it took is not handed out again here.
  if (auto shown = show_icon(stored); !shown) {
    release(stored);
    trays(registry).erase(stored.rid);
    return pass_error(shown);
  }
  show_title(stored);
  show_menu(registry, stored);
  // The item turns ACTIVE only after its icon, title and menu are set.
  app_indicator_set_status(stored.indicator, APP_INDICATOR_STATUS_ACTIVE);
  return describe(stored);
}

Result<OrderedJson> get_by_id(MenuRegistry& registry, const CommandArgs& args) {
  auto id = args.text("id");
  if (!id) return pass_error(id);
  for (const auto& [_, tray] : trays(registry)) {
    if (tray.id == *id) return describe(tray);
  }
  // An unknown id answers null, not an error.
  return OrderedJson(nullptr);
}

Result<OrderedJson> remove_by_id(MenuRegistry& registry, const CommandArgs& args) {
  auto id = args.text("id");
  if (!id) return pass_error(id);
  // An unknown id is not an error either. The break leaves the loop right after erase, which
  // invalidates the loop's iterator.
  for (auto& [rid, tray] : trays(registry)) {
    if (tray.id == *id) {
      release(tray);
      trays(registry).erase(rid);
      break;
    }
  }
  return OrderedJson(nullptr);
}

Result<OrderedJson> set_icon(MenuRegistry& registry, const CommandArgs& args) {
  auto tray = named_tray(registry, args);
  if (!tray) return pass_error(tray);
  auto icon = icon_of(registry, args);
  if (!icon) return pass_error(icon);
  (*tray)->icon = *icon;
  if (auto shown = show_icon(**tray); !shown) return pass_error(shown);
  return OrderedJson(nullptr);
}

Result<OrderedJson> set_icon_with_as_template(MenuRegistry& registry, const CommandArgs& args) {
  auto tray = named_tray(registry, args);
  if (!tray) return pass_error(tray);
  auto as_template = args.flag("asTemplate");
  if (!as_template) return pass_error(as_template);
  // rid and asTemplate are both checked before the icon changes, and the flag is stored only when
  // set_icon succeeds. named_tray runs twice: here and inside set_icon.
  auto shown = set_icon(registry, args);
  if (shown) (*tray)->icon_as_template = *as_template;
  return shown;
}

Result<OrderedJson> set_menu(MenuRegistry& registry, const CommandArgs& args) {
  auto tray = named_tray(registry, args);
  if (!tray) return pass_error(tray);
  auto menu = menu_of(registry, args);
  if (!menu) return pass_error(menu);
  (*tray)->menu = *menu;
  show_menu(registry, **tray);
  return OrderedJson(nullptr);
}

// The indicator library carries no tooltip of its own: the text becomes the icon's accessible
// description (IconAccessibleDesc), which screen readers and some hosts show.
Result<OrderedJson> set_tooltip(MenuRegistry& registry, const CommandArgs& args) {
  auto tray = named_tray(registry, args);
  if (!tray) return pass_error(tray);
  auto tooltip = args.optional_text("tooltip");
  if (!tooltip) return pass_error(tooltip);
  (*tray)->tooltip = *tooltip;
  if (auto shown = show_icon(**tray); !shown) return pass_error(shown);
  return OrderedJson(nullptr);
}

Result<OrderedJson> set_title(MenuRegistry& registry, const CommandArgs& args) {
  auto tray = named_tray(registry, args);
  if (!tray) return pass_error(tray);
  auto title = args.optional_text("title");
  if (!title) return pass_error(title);
  (*tray)->title = *title;
  show_title(**tray);
  return OrderedJson(nullptr);
}

Result<OrderedJson> set_visible(MenuRegistry& registry, const CommandArgs& args) {
  auto tray = named_tray(registry, args);
  if (!tray) return pass_error(tray);
  auto visible = args.flag("visible");
  if (!visible) return pass_error(visible);
  (*tray)->visible = *visible;
  // Visibility is the indicator's status, the same switch release uses to hide an item.
  app_indicator_set_status((*tray)->indicator,
                           *visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  return OrderedJson(nullptr);
}

// Kept like tempDirPath of `new`: the icon files stay in the program's own folder.
Result<OrderedJson> set_temp_dir_path(MenuRegistry& registry, const CommandArgs& args) {
  auto tray = named_tray(registry, args);
  if (!tray) return pass_error(tray);
  auto path = args.optional_text("path");
  if (!path) return pass_error(path);
  (*tray)->temp_dir = *path;
  return OrderedJson(nullptr);
}

// Template icons (drawn in the menu bar's own colour) are macOS's; the choice is kept and
// changes nothing here.
Result<OrderedJson> set_icon_as_template(MenuRegistry& registry, const CommandArgs& args) {
  auto tray = named_tray(registry, args);
  if (!tray) return pass_error(tray);
  auto as_template = args.flag("asTemplate");
  if (!as_template) return pass_error(as_template);
  (*tray)->icon_as_template = *as_template;
  return OrderedJson(nullptr);
}

// StatusNotifierItem hosts open an item's menu on a click themselves; the choice is kept.
Result<OrderedJson> set_show_menu_on_left_click(MenuRegistry& registry, const CommandArgs& args) {
  auto tray = named_tray(registry, args);
  if (!tray) return pass_error(tray);
  auto on_left = args.flag("onLeft");
  if (!on_left) return pass_error(on_left);
  (*tray)->menu_on_left_click = *on_left;
  return OrderedJson(nullptr);
}

// Names are matched whole, including the "plugin:tray|" prefix.
const std::array kTrayCommands{
    registry_entry<new_tray>(kTrayArea, "plugin:tray|new"),
    registry_entry<get_by_id>(kTrayArea, "plugin:tray|get_by_id"),
    registry_entry<remove_by_id>(kTrayArea, "plugin:tray|remove_by_id"),
    registry_entry<set_icon>(kTrayArea, "plugin:tray|set_icon"),
    registry_entry<set_menu>(kTrayArea, "plugin:tray|set_menu"),
    registry_entry<set_tooltip>(kTrayArea, "plugin:tray|set_tooltip"),
    registry_entry<set_title>(kTrayArea, "plugin:tray|set_title"),
    registry_entry<set_visible>(kTrayArea, "plugin:tray|set_visible"),
    registry_entry<set_temp_dir_path>(kTrayArea, "plugin:tray|set_temp_dir_path"),
    registry_entry<set_icon_as_template>(kTrayArea, "plugin:tray|set_icon_as_template"),
    registry_entry<set_icon_with_as_template>(kTrayArea, "plugin:tray|set_icon_with_as_template"),
    registry_entry<set_show_menu_on_left_click>(kTrayArea,
                                                "plugin:tray|set_show_menu_on_left_click"),
};
// The array's size is deduced, so adding or removing a command without updating this count fails
// to compile.
static_assert(kTrayCommands.size() == 12);

}  // namespace

std::span<const CommandEntry> tray_commands() { return kTrayCommands; }

bool close_menu_tray_resource(const AppHandle& app, uint32_t rid) {
  auto& registry = MenuRegistry::of(app);
  // Menus are tried first, so a rid removed as a menu resource is never looked up as a tray. The
  // function answers false only when neither a menu nor a tray holds the rid.
  if (registry.remove(rid)) return true;
  const auto found = trays(registry).find(rid);
  if (found == trays(registry).end()) return false;
  release(found->second);
  trays(registry).erase(found);
  return true;
}

}  // namespace quorin
