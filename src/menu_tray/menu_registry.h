#pragma once
// Internal: the menus and menu items of the application, by resource id. Main thread only: GTK's
// widgets are built from these nodes whenever a menu is shown.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "shell/app_handle.h"

namespace quorin {

enum class ItemKind { kMenu, kMenuItem, kPredefined, kSubmenu, kCheck, kIcon };

const char* kind_name(ItemKind kind);
std::optional<ItemKind> kind_from_name(std::string_view name);

struct PixbufRef {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using SharedPixbuf = std::shared_ptr<GdkPixbuf>;
SharedPixbuf adopt_pixbuf(GdkPixbuf* pixbuf);

// A menu, a submenu or one item of a menu.
struct MenuNode {
  uint32_t rid = 0;
  ItemKind kind = ItemKind::kMenuItem;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  SharedPixbuf icon;
  std::string predefined;          // the predefined item's name ("Separator", "Copy", ...)
  std::vector<uint32_t> children;  // menus and submenus
};

class MenuRegistry {
 public:
  explicit MenuRegistry(AppHandle::Weak app) : app_(std::move(app)) {}

  // The registry of the application, made on first use.
  static MenuRegistry& of(const AppHandle& app);

  uint32_t next_rid() { return next_rid_++; }
  MenuNode& add(MenuNode node);
  MenuNode* find(uint32_t rid);
  // The node of that rid and kind, or the message for a call that names a wrong one.
  Result<MenuNode*> find(uint32_t rid, ItemKind kind);
  // Forgets the node (not its children, which stay resources of their own) and takes it out of
  // every menu that holds it.
  bool remove(uint32_t rid);

  // The application that owns the registry: activations are reported through it. Nothing once
  // the application is gone.
  void emit(std::string_view event, const OrderedJson& payload) const;
  std::optional<AppHandle> app() const { return app_.lock(); }

  // The application menu, and the menu of each window by label.
  std::optional<uint32_t> app_menu;
  std::map<std::string, uint32_t> window_menus;

  // Rebuilds every menu bar shown in a window and every tray icon's menu (after any change of a
  // menu or an item).
  void refresh_menu_bars();
  // Set by the tray icons: rebuilds their menus.
  std::function<void()> refresh_tray_menus;
  // The tray icons' own table (tray_commands.cpp), made by the first tray command.
  std::shared_ptr<void> tray_icons;

  // {"rid": n, "kind": "...", "id": "..."}
  OrderedJson describe(const MenuNode& node) const;

 private:
  std::map<uint32_t, MenuNode> nodes_;
  // Numbered far above the shell's own resources (images), so that one "close a resource" call
  // can tell them apart.
  uint32_t next_rid_ = 1u << 30;
  AppHandle::Weak app_;
};

// The default text of a predefined item ("Copy", "Separator", ...), empty for the macOS-only
// ones that are accepted and never shown; nothing for an unknown name.
std::optional<std::string> predefined_text(std::string_view name);

// GTK widgets of the nodes. Each activation of an item emits "menu-item-activated".
GtkWidget* build_menu_shell(MenuRegistry& registry, const MenuNode& menu, bool bar,
                            GtkAccelGroup* accelerators);

// The accelerator text ("CmdOrCtrl+Shift+S") as a GTK key and modifiers.
Result<std::pair<guint, GdkModifierType>> parse_accelerator(std::string_view accelerator);

// Puts the menu bar of the window's menu (or the application menu) into the window, or takes
// it out when it has none.
void show_window_menu_bar(MenuRegistry& registry, const std::string& label);

}  // namespace quorin
