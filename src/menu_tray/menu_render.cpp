// GTK widgets of the menu nodes: menu bars in windows, context menus, and what their items do.

#include <algorithm>
#include <array>
#include <cctype>

#include "menu_tray/menu_registry.h"
#include "native_window/native_windows.h"

namespace quorin {
namespace {

// Data key on the vertical wrapper box; it points at the current bar widget so the next refresh
// can destroy it.
constexpr const char* kMenuBarKey = "quorin-menu-bar";
// Data key on the window for its menu bar's accelerator group; the stored reference is unref'd
// when the key is cleared or the window is finalized.
constexpr const char* kAcceleratorsKey = "quorin-menu-accelerators";
// An item widget's application (AppHandle::Weak): a widget may outlive the application.
constexpr const char* kItemAppKey = "quorin-menu-item-app";

// One predefined item: the name callers use, the label shown, and for edit items only the command
// handed to EditingCommands; null there means the item acts on the window itself.
struct Predefined {
  const char* name;
  const char* text;
  const char* editing_command;  // for the edit items (EditingCommands)
};

// macOS-only items (Services, Hide Others, Show All, Bring All to Front) have no place here
// and are left out of the menus they are put in.
constexpr std::array<const char*, 4> kMacOnly{"Services", "HideOthers", "ShowAll",
                                              "BringAllToFront"};

// Separator is the one entry with empty text; build_item turns it into a separator widget instead
// of a labelled item.
constexpr std::array<Predefined, 14> kPredefined{{
    {"Separator", "", nullptr},
    {"Copy", "Copy", "Copy"},
    {"Cut", "Cut", "Cut"},
    {"Paste", "Paste", "Paste"},
    {"SelectAll", "Select All", "SelectAll"},
    {"Undo", "Undo", "Undo"},
    {"Redo", "Redo", "Redo"},
    {"Minimize", "Minimize", nullptr},
    {"Maximize", "Maximize", nullptr},
    {"Fullscreen", "Toggle Full Screen", nullptr},
    {"Hide", "Hide", nullptr},
    {"CloseWindow", "Close Window", nullptr},
    {"Quit", "Quit", nullptr},
    {"About", "About Quorin", nullptr},
}};

// Linear search by exact, case-sensitive name; null for any name not in the table, including the
// macOS-only ones.
const Predefined* find_predefined(std::string_view name) {
  for (const auto& item : kPredefined) {
    if (name == item.name) return &item;
  }
  return nullptr;
}

// Returns null at each step that can fail: application gone, no window table, no handle for the
// label, a null handle, or a handle that is not a GtkWindow.
GtkWindow* window_for(const MenuRegistry& registry, const std::string& label) {
  const auto app = registry.app();
  if (!app) return nullptr;
  const auto windows = windows_of(*app);
  if (!windows) return nullptr;
  const auto handle = windows->native_window(label);
  if (!handle || !*handle || **handle == nullptr || !GTK_IS_WINDOW(**handle)) return nullptr;
  return GTK_WINDOW(**handle);
}

// Every predefined action targets the main window, whichever window's menu was used; with no main
// window or an unknown name, nothing happens.
void run_predefined(MenuRegistry& registry, const std::string& name) {
  GtkWindow* window = window_for(registry, "main");
  if (window == nullptr) return;
  const Predefined* item = find_predefined(name);
  if (item == nullptr) return;
  // Edit items first go to the focused widget, or the window's content when nothing has focus,
  // through EditingCommands; the empty branch means it was handled there. Otherwise a matching GTK
  // signal is tried, except for Undo and Redo, which the choice below would send to
  // paste-clipboard.
  if (item->editing_command != nullptr) {
    GtkWidget* focus = gtk_window_get_focus(window);
    if (focus == nullptr) focus = window_content(window);
    const auto app = registry.app();
    const auto editing = app ? app->state<EditingCommands>() : nullptr;
    if (focus != nullptr && editing && editing->run(focus, item->editing_command)) {
    } else if (focus != nullptr && name != "Undo" && name != "Redo") {
      const std::string signal = name == "SelectAll" ? "select-all"
                                 : name == "Copy"    ? "copy-clipboard"
                                 : name == "Cut"     ? "cut-clipboard"
                                                     : "paste-clipboard";
      // Only widgets whose type defines the signal receive it; elsewhere the item does nothing.
      // select-all is emitted with TRUE as its one extra argument.
      if (g_signal_lookup(signal.c_str(), G_OBJECT_TYPE(focus)) != 0) {
        if (signal == "select-all") {
          g_signal_emit_by_name(focus, signal.c_str(), TRUE);
        } else {
          g_signal_emit_by_name(focus, signal.c_str());
        }
      }
    }
  } else if (name == "Minimize") {
    gtk_window_iconify(window);
  } else if (name == "Maximize") {
    // Maximize and Fullscreen toggle: each reads the window's current state and switches to the
    // other.
    gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
  } else if (name == "Fullscreen") {
    // Before the window is realized there is no GdkWindow, and the window then counts as not full
    // screen.
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    const bool full =
        native != nullptr && (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    full ? gtk_window_unfullscreen(window) : gtk_window_fullscreen(window);
  } else if (name == "Hide") {
    gtk_widget_hide(GTK_WIDGET(window));
  } else if (name == "CloseWindow") {
    gtk_window_close(window);
  } else if (name == "About") {
    gtk_show_about_dialog(window, "program-name", "Quorin", "comments",
                          "A searchable library of your screenshots", nullptr);
  } else if (name == "Quit") {
    // Quit stops the default GApplication, if one is registered, not only the main window.
    if (GApplication* app = g_application_get_default()) g_application_quit(app);
  }
}

// Handler for every built item; data carries the node's rid. The registry is reached through the
// weak application stored on the widget and the node is looked up anew, so an open menu whose
// application or node has gone does nothing.
void item_activated(GtkMenuItem* widget, gpointer data) {
  const auto* weak =
      static_cast<AppHandle::Weak*>(g_object_get_data(G_OBJECT(widget), kItemAppKey));
  const auto app = weak != nullptr ? weak->lock() : std::nullopt;
  if (!app) return;
  auto& registry = MenuRegistry::of(*app);
  MenuNode* node = registry.find(GPOINTER_TO_UINT(data));
  if (node == nullptr) return;
  // Predefined items act directly and emit no event.
  if (node->kind == ItemKind::kPredefined) {
    run_predefined(registry, node->predefined);
    return;
  }
  if (node->kind == ItemKind::kCheck) {
    // The check item's activate class handler runs first and has already toggled it, so the
    // widget's state is copied into the node for the next rebuild.
    node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
  }
  OrderedJson payload = OrderedJson::object();
  payload["id"] = node->id;
  registry.emit("menu-item-activated", payload);
}

// A check node becomes a check item set to its state, an icon node with an icon becomes a 16x16
// copy of the icon beside the label, and anything else, including an icon node without an icon, a
// plain labelled item.
GtkWidget* labelled_item(const MenuNode& node) {
  if (node.kind == ItemKind::kCheck) {
    GtkWidget* item = gtk_check_menu_item_new_with_label(node.text.c_str());
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node.checked);
    return item;
  }
  if (node.kind == ItemKind::kIcon && node.icon) {
    GtkWidget* item = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    // The scaled copy is a new pixbuf; the image widget keeps its own reference, so this one is
    // dropped right after.
    GdkPixbuf* small = gdk_pixbuf_scale_simple(node.icon.get(), 16, 16, GDK_INTERP_BILINEAR);
    gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(small));
    g_object_unref(small);
    GtkWidget* label = gtk_accel_label_new(node.text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    // Pointing the label at the item lets an accelerator added to the item show in this label.
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
    return item;
  }
  return gtk_menu_item_new_with_label(node.text.c_str());
}

// Declared ahead because build_item and build_shell call each other for submenus.
GtkWidget* build_shell(MenuRegistry& registry, const MenuNode& menu, bool bar,
                       GtkAccelGroup* accelerators, std::vector<uint32_t>& path);

// `path`: the menus from the outermost down to the one this item goes into. A submenu that is
// on it already is left out, so a menu that holds itself cannot make the building endless.
GtkWidget* build_item(MenuRegistry& registry, const MenuNode& node, GtkAccelGroup* accelerators,
                      std::vector<uint32_t>& path) {
  // A predefined name not in the table, macOS-only or unknown, yields no widget and is dropped
  // from the menu.
  if (node.kind == ItemKind::kPredefined) {
    const Predefined* predefined = find_predefined(node.predefined);
    if (predefined == nullptr) return nullptr;
    if (node.predefined == "Separator") return gtk_separator_menu_item_new();
  }
  GtkWidget* item = labelled_item(node);
  gtk_widget_set_sensitive(item, node.enabled);
  if (node.kind == ItemKind::kSubmenu) {
    // Example: root 1 holds submenu 7, which holds 7 again; path is [1, 7] when the inner 7 comes
    // up, so that item is destroyed and skipped. Submenu items return here, without an accelerator
    // or activate handler.
    if (std::ranges::find(path, node.rid) != path.end()) {
      gtk_widget_destroy(item);
      return nullptr;
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item),
                              build_shell(registry, node, false, accelerators, path));
    return item;
  }
  // An accelerator that fails to parse is ignored. In a bar it is registered on the window's group
  // so the keys work; in a popup without a group it is only drawn in the label, which an icon item
  // lacks because its child is a box.
  if (node.accelerator) {
    if (auto accel = parse_accelerator(*node.accelerator)) {
      if (accelerators != nullptr) {
        gtk_widget_add_accelerator(item, "activate", accelerators, accel->first, accel->second,
                                   GTK_ACCEL_VISIBLE);
      } else if (auto* label = GTK_IS_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item)))
                                   ? GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item)))
                                   : nullptr) {
        gtk_accel_label_set_accel(label, accel->first, accel->second);
      }
    }
  }
  if (const auto app = registry.app()) {
    // Each item owns a heap copy of the weak handle, freed by the destroy notify with the widget;
    // an item built after the application is gone has none, so its activation does nothing.
    g_object_set_data_full(G_OBJECT(item), kItemAppKey, new AppHandle::Weak(app->weak()),
                           [](gpointer weak) { delete static_cast<AppHandle::Weak*>(weak); });
  }
  g_signal_connect(item, "activate", G_CALLBACK(item_activated), GUINT_TO_POINTER(node.rid));
  return item;
}

// This menu's rid stays on path only while its children are built, so path always lists exactly
// the enclosing menus. Children whose rid is no longer registered are skipped.
GtkWidget* build_shell(MenuRegistry& registry, const MenuNode& menu, bool bar,
                       GtkAccelGroup* accelerators, std::vector<uint32_t>& path) {
  GtkWidget* shell = bar ? gtk_menu_bar_new() : gtk_menu_new();
  // Only a popup takes the group directly; a bar's items register their accelerators on it
  // themselves.
  if (!bar && accelerators != nullptr) gtk_menu_set_accel_group(GTK_MENU(shell), accelerators);
  path.push_back(menu.rid);
  for (uint32_t rid : menu.children) {
    const MenuNode* child = registry.find(rid);
    if (child == nullptr) continue;
    if (GtkWidget* item = build_item(registry, *child, accelerators, path)) {
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
    }
  }
  path.pop_back();
  // Shows every item and nested submenu at once, since the widgets are created hidden.
  gtk_widget_show_all(shell);
  return shell;
}

}  // namespace

// Three outcomes: the table's text (empty for Separator), an empty string for a macOS-only name,
// and nullopt otherwise, so an empty result alone does not tell Separator from a macOS-only item.
std::optional<std::string> predefined_text(std::string_view name) {
  if (const Predefined* item = find_predefined(name)) return std::string(item->text);
  for (const char* mac_only : kMacOnly) {
    if (name == mac_only) return std::string();
  }
  return std::nullopt;
}

GtkWidget* build_menu_shell(MenuRegistry& registry, const MenuNode& menu, bool bar,
                            GtkAccelGroup* accelerators) {
  std::vector<uint32_t> path;
  return build_shell(registry, menu, bar, accelerators, path);
}

// Every '+'-separated part but the last must be a modifier, matched without case; the last is the
// key. E.g. "CmdOrCtrl+Shift+S" becomes "<Primary><Shift>s" for gtk_accelerator_parse; "Ctrl+"
// leaves an empty key and fails.
Result<std::pair<guint, GdkModifierType>> parse_accelerator(std::string_view accelerator) {
  std::string gtk_form;
  std::string key;
  size_t start = 0;
  while (start <= accelerator.size()) {
    size_t end = accelerator.find('+', start);
    // A trailing "+" is the plus key itself ("Ctrl++").
    if (end == start && end + 1 == accelerator.size()) end = std::string_view::npos;
    std::string part(accelerator.substr(start, end == std::string_view::npos ? end : end - start));
    std::string lower = part;
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool last = end == std::string_view::npos;
    if (!last) {
      if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" ||
          lower == "control" || lower == "cmd" || lower == "command") {
        gtk_form += "<Primary>";
      } else if (lower == "shift") {
        gtk_form += "<Shift>";
      } else if (lower == "alt" || lower == "option") {
        gtk_form += "<Alt>";
      } else if (lower == "super" || lower == "meta") {
        gtk_form += "<Super>";
      } else {
        return fail("Invalid accelerator `{}`: unknown modifier `{}`.", accelerator, part);
      }
      start = end + 1;
      continue;
    }
    // Named keys map to GTK key names; arrow names keep the caller's spelling with the first
    // letter raised ("up" becomes "Up"); a single character is lowered; longer names pass through
    // for GTK to judge.
    if (lower == "plus")
      key = "plus";
    else if (lower == "space")
      key = "space";
    else if (lower == "enter" || lower == "return")
      key = "Return";
    else if (lower == "esc" || lower == "escape")
      key = "Escape";
    else if (lower == "backspace")
      key = "BackSpace";
    else if (lower == "delete")
      key = "Delete";
    else if (lower == "tab")
      key = "Tab";
    else if (lower == "up" || lower == "down" || lower == "left" || lower == "right") {
      key = part;
      key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    } else if (part.size() == 1)
      key = lower;
    else
      key = part;
    break;
  }
  guint keyval = 0;
  GdkModifierType modifiers = GdkModifierType(0);
  gtk_accelerator_parse((gtk_form + key).c_str(), &keyval, &modifiers);
  // A keyval of 0 after parsing is the only failure check, so any unreadable key surfaces as this
  // error.
  if (keyval == 0) return fail("Invalid accelerator `{}`: unknown key `{}`.", accelerator, key);
  return std::pair{keyval, modifiers};
}

// The window's own entry in window_menus wins; only "main" falls back to the application menu. A
// rid that no longer resolves counts as no menu, which removes any bar.
void show_window_menu_bar(MenuRegistry& registry, const std::string& label) {
  GtkWindow* window = window_for(registry, label);
  if (window == nullptr) return;
  std::optional<uint32_t> rid;
  if (const auto own = registry.window_menus.find(label); own != registry.window_menus.end()) {
    rid = own->second;
  } else if (label == "main") {
    rid = registry.app_menu;
  }
  const MenuNode* menu = rid ? registry.find(*rid) : nullptr;

  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  // The child is the wrapper box only when it carries the box key; any other child is the window's
  // content.
  GtkWidget* box = child != nullptr && g_object_get_data(G_OBJECT(child), kMenuBoxKey) != nullptr
                       ? child
                       : nullptr;
  // With neither a bar to remove nor a menu to show, the window is left untouched.
  if (box == nullptr && menu == nullptr) return;
  if (box == nullptr) {
    // The content moves below a box that will hold the menu bar above it.
    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_set_data(G_OBJECT(box), kMenuBoxKey, GINT_TO_POINTER(1));
    if (child != nullptr) {
      // The extra reference keeps the content alive while it is outside any container, since
      // removing it drops the window's reference.
      g_object_ref(child);
      gtk_container_remove(GTK_CONTAINER(window), child);
      gtk_box_pack_end(GTK_BOX(box), child, TRUE, TRUE, 0);
      g_object_unref(child);
    }
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show(box);
  }
  // The old bar and accelerator group are always removed first, so each call rebuilds from the
  // current nodes and no stale accelerators stay active.
  if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), kMenuBarKey))) {
    g_object_set_data(G_OBJECT(box), kMenuBarKey, nullptr);
    gtk_widget_destroy(old);
  }
  if (auto* old =
          static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(window), kAcceleratorsKey))) {
    gtk_window_remove_accel_group(window, old);
    g_object_set_data(G_OBJECT(window), kAcceleratorsKey, nullptr);
  }
  // With no menu the wrapper box stays, holding only the content.
  if (menu == nullptr) return;
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accelerators);
  g_object_set_data_full(G_OBJECT(window), kAcceleratorsKey, accelerators, g_object_unref);
  GtkWidget* bar = build_menu_shell(registry, *menu, true, accelerators);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  // Moved to position 0 so the bar is the box's first child, above the content.
  gtk_box_reorder_child(GTK_BOX(box), bar, 0);
  g_object_set_data(G_OBJECT(box), kMenuBarKey, bar);
}

}  // namespace quorin
