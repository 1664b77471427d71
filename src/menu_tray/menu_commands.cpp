// The 22 menu commands: build, read and change menus and their items, show a context menu, and
// set the application, window and help menus.

#include <array>
#include <set>

#include "core/uuid.h"
#include "menu_tray/icon_image.h"
#include "menu_tray/menu_registry.h"
#include "menu_tray/menu_tray_commands.h"
#include "menu_tray/registry_body.h"
#include "native_window/native_windows.h"
#include "shell/command_args.h"

namespace quorin {
namespace {

// Only these two kinds hold children; every command that reads or changes a list of items requires
// one of them.
bool is_container(ItemKind kind) { return kind == ItemKind::kMenu || kind == ItemKind::kSubmenu; }

// The node named by `rid`, checked against the optional `kind` the caller gave.
Result<MenuNode*> named_node(MenuRegistry& registry, const CommandArgs& args) {
  // The rid is resolved before the kind is read, so a missing resource is reported even when the
  // kind is also wrong. An unknown kind name is an argument error; a known but different one is a
  // mismatch, such as "Menu resource 5 is a MenuItem, not a Check."
  auto rid = args.rid();
  if (!rid) return pass_error(rid);
  MenuNode* node = registry.find(*rid);
  if (node == nullptr) return fail("Menu resource {} does not exist.", *rid);
  auto kind = args.optional_text("kind");
  if (!kind) return pass_error(kind);
  if (*kind) {
    const auto given = kind_from_name(**kind);
    if (!given) return args.invalid("kind", fmt::format("unknown menu item kind `{}`", **kind));
    if (*given != node->kind) {
      return fail("Menu resource {} is a {}, not a {}.", *rid, kind_name(node->kind), **kind);
    }
  }
  return node;
}

Result<MenuNode*> named_container(MenuRegistry& registry, const CommandArgs& args) {
  auto node = named_node(registry, args);
  // A lookup error from named_node passes through unchanged, since the kind is only tested on a
  // found node.
  if (node && !is_container((*node)->kind)) {
    return fail("Menu resource {} is a {}, not a menu or submenu.", (*node)->rid,
                kind_name((*node)->kind));
  }
  return node;
}

// The node for an operation that only some kinds have.
Result<MenuNode*> named_item(MenuRegistry& registry, const CommandArgs& args,
                             std::initializer_list<ItemKind> kinds, std::string_view what) {
  // `what` ends the refusal, as in "Menu resource 5 is a MenuItem, which has no checked state."
  auto node = named_node(registry, args);
  if (!node) return node;
  for (ItemKind kind : kinds) {
    if ((*node)->kind == kind) return node;
  }
  return fail("Menu resource {} is a {}, which has no {}.", (*node)->rid, kind_name((*node)->kind),
              what);
}

// The first key found decides, in this order: {"items": [], "checked": true} makes a Submenu, and
// an object with none of the keys makes a MenuItem. A "kind" option overrides this in item_list.
ItemKind inferred_kind(const OrderedJson& options) {
  if (options.contains("item")) return ItemKind::kPredefined;
  if (options.contains("items")) return ItemKind::kSubmenu;
  if (options.contains("checked")) return ItemKind::kCheck;
  if (options.contains("icon")) return ItemKind::kIcon;
  return ItemKind::kMenuItem;
}

// Declared ahead because item_list and create_node call each other: nested "items" lists recurse
// through both.
Result<uint32_t> create_node(MenuRegistry& registry, const CommandArgs& args, ItemKind kind,
                             const OrderedJson& options);

// An existing item as a list names it: its rid, {"rid": n} or [rid, kind].
std::optional<uint64_t> item_rid(const OrderedJson& item) {
  // In [rid, kind] only the first element counts, and the kind is not read. Anything else is tried
  // as a number itself; when that yields none, item_list treats the entry as the options of a new
  // item.
  if (item.is_array() && !item.empty()) return whole_number(item[0]);
  if (item.is_object() && item.contains("rid")) return whole_number(item["rid"]);
  return whole_number(item);
}

// Whether `rid` is `node` or lies anywhere below it. Each node is looked at once, so shared
// submenus cost nothing twice.
bool holds(MenuRegistry& registry, const MenuNode& node, uint32_t rid) {
  // Depth first, with an explicit stack. The rid is compared before the seen test, so a match is
  // found even on a node reached twice; children missing from the registry are skipped. With menu
  // > outer > inner, holds(outer, inner's rid) is true.
  std::set<uint32_t> seen;
  std::vector<const MenuNode*> open{&node};
  while (!open.empty()) {
    const MenuNode* current = open.back();
    open.pop_back();
    if (current->rid == rid) return true;
    if (!seen.insert(current->rid).second) continue;
    for (uint32_t child : current->children) {
      if (const MenuNode* next = registry.find(child)) open.push_back(next);
    }
  }
  return false;
}

// The rids of an "items" list: existing items by rid ({"rid": n} or [rid, kind]) or the options
// of new ones. `into` is the existing menu they go into: neither it nor a menu that holds it may
// be one of them, so that no menu ever holds itself.
Result<std::vector<uint32_t>> item_list(MenuRegistry& registry, const CommandArgs& args,
                                        const OrderedJson& items,
                                        std::optional<uint32_t> into = std::nullopt) {
  // Entries are handled one by one, and the first refusal ends the call.
  if (!items.is_array()) return args.invalid("items", "expected a list of menu items");
  std::vector<uint32_t> rids;
  for (const auto& item : items) {
    const std::optional<uint64_t> existing = item_rid(item);
    if (existing) {
      // A number above UINT32_MAX cannot be a rid, so it is reported as missing rather than cut
      // down to 32 bits.
      const MenuNode* node = *existing <= UINT32_MAX ? registry.find(uint32_t(*existing)) : nullptr;
      if (node == nullptr) return fail("Menu resource {} does not exist.", *existing);
      // A Menu is never added as a child; only the other kinds can be items.
      if (node->kind == ItemKind::kMenu) {
        return fail("Menu resource {} is a Menu, which cannot be an item of a menu.", node->rid);
      }
      // Adding a node that is `into`, or that contains it, would close a loop: appending outer to
      // inner, with outer already holding inner, is refused here.
      if (into && holds(registry, *node, *into)) {
        return args.invalid("items", fmt::format("menu resource {} is menu resource {} or holds it",
                                                 node->rid, *into));
      }
      rids.push_back(node->rid);
      continue;
    }
    // The item object gets its own CommandArgs, so its keys are read the same way as command
    // arguments.
    const CommandArgs fields(args.command(), item, args.wording());
    // An object with a rid names an existing item; one whose rid is no resource id names none.
    if (!item.is_object() || fields.find("rid") != nullptr) {
      return args.invalid("items", "expected menu items or their options");
    }
    // A given "kind" replaces the inferred one, but may not name a Menu or an unknown kind.
    std::optional<ItemKind> kind = inferred_kind(item);
    auto given_kind = fields.optional_text("kind");
    if (!given_kind) return pass_error(given_kind);
    if (*given_kind) {
      kind = kind_from_name(**given_kind);
      if (!kind || *kind == ItemKind::kMenu) {
        return args.invalid("items", "unknown menu item kind");
      }
    }
    // Each new item is added to the registry as soon as it is made, before later entries are
    // looked at.
    auto rid = create_node(registry, args, *kind, item);
    if (!rid) return pass_error(rid);
    rids.push_back(*rid);
  }
  return rids;
}

Result<uint32_t> create_node(MenuRegistry& registry, const CommandArgs& args, ItemKind kind,
                             const OrderedJson& options) {
  // null stands for no options and is read as an empty object; any other non-object is refused.
  if (!options.is_object() && !options.is_null()) {
    return args.invalid("options", "expected an object");
  }
  const OrderedJson none = OrderedJson::object();
  const OrderedJson& o = options.is_object() ? options : none;
  const CommandArgs option(args.command(), o, args.wording());
  MenuNode node;
  node.kind = kind;
  auto id = option.optional_text("id");
  if (!id) return pass_error(id);
  // Without an "id", a fresh UUID v4 is made, so every node has an id that get can match.
  node.id = id->value_or(new_uuid_v4());
  auto text = option.optional_text("text");
  if (!text) return pass_error(text);
  node.text = text->value_or("");
  // An absent flag takes the defaults, enabled true and checked false, while a value given_flag
  // rejects is returned as an error.
  auto enabled = option.given_flag("enabled");
  if (!enabled) return pass_error(enabled);
  node.enabled = enabled->value_or(true);
  auto checked = option.given_flag("checked");
  if (!checked) return pass_error(checked);
  node.checked = checked->value_or(false);
  auto accelerator = option.optional_text("accelerator");
  if (!accelerator) return pass_error(accelerator);
  if (*accelerator) {
    // The accelerator is parsed only to refuse a bad one; the node keeps the text as given.
    auto parsed = parse_accelerator(**accelerator);
    if (!parsed) return pass_error(parsed);
    node.accelerator = *accelerator;
  }
  if (const OrderedJson* icon = option.find("icon")) {
    auto loaded = load_icon(registry, option, "icon", *icon);
    if (!loaded) return pass_error(loaded);
    node.icon = *loaded;
  }
  // A Predefined item needs a known "item" name. Its default text is used only when no "text" was
  // given, so {"item": "Quit", "text": "Leave"} keeps "Leave".
  if (kind == ItemKind::kPredefined) {
    auto item = option.text("item");
    if (!item) return pass_error(item);
    const auto default_text = predefined_text(*item);
    if (!default_text) {
      return option.invalid("item", fmt::format("unknown predefined menu item `{}`", *item));
    }
    node.predefined = *item;
    if (!*text) node.text = *default_text;
  }
  // "items" is ignored on kinds that hold no children. Nested lists get no `into`: the node being
  // made has no rid yet, so nothing can already hold it.
  if (const OrderedJson* items = option.find("items"); items && is_container(kind)) {
    auto children = item_list(registry, option, *items);
    if (!children) return pass_error(children);
    node.children = std::move(*children);
  }
  // The rid is taken only after every option has been accepted and the children have been made.
  node.rid = registry.next_rid();
  return registry.add(std::move(node)).rid;
}

Result<OrderedJson> new_menu(MenuRegistry& registry, const CommandArgs& args) {
  auto kind_text = args.text("kind");
  if (!kind_text) return pass_error(kind_text);
  const auto kind = kind_from_name(*kind_text);
  if (!kind) return args.invalid("kind", fmt::format("unknown menu item kind `{}`", *kind_text));
  const OrderedJson* options = args.find("options");
  // A missing "options" becomes JSON null, which create_node reads as no options.
  auto rid = create_node(registry, args, *kind, options ? *options : OrderedJson());
  if (!rid) return pass_error(rid);
  return registry.describe(*registry.find(*rid));
}

Result<OrderedJson> insert_items(MenuRegistry& registry, const CommandArgs& args,
                                 std::optional<uint32_t> position) {
  auto menu = named_container(registry, args);
  if (!menu) return pass_error(menu);
  const OrderedJson* items = args.find("items");
  if (items == nullptr) return args.invalid("items", "missing required key");
  // The rid is kept and the node is looked up again after item_list, which adds nodes to the
  // registry, instead of reusing the earlier pointer.
  const uint32_t rid = (*menu)->rid;
  auto added = item_list(registry, args, *items, rid);
  if (!added) return pass_error(added);
  MenuNode* target = registry.find(rid);
  // A missing position means the end. With 3 children, position 3 appends and position 4 is
  // refused, though any new items item_list made are already registered.
  const size_t at = position.value_or(static_cast<uint32_t>(target->children.size()));
  if (at > target->children.size()) {
    return fail("Position {} is beyond the {} items of menu resource {}.", at,
                target->children.size(), rid);
  }
  target->children.insert(target->children.begin() + static_cast<long>(at), added->begin(),
                          added->end());
  // Menu bars already shown are brought up to date after each change to the tree.
  registry.refresh_menu_bars();
  return OrderedJson(nullptr);
}

Result<OrderedJson> append(MenuRegistry& registry, const CommandArgs& args) {
  return insert_items(registry, args, std::nullopt);
}

Result<OrderedJson> prepend(MenuRegistry& registry, const CommandArgs& args) {
  return insert_items(registry, args, 0);
}

Result<OrderedJson> insert(MenuRegistry& registry, const CommandArgs& args) {
  auto position = args.position("position");
  if (!position) return pass_error(position);
  return insert_items(registry, args, *position);
}

Result<OrderedJson> remove(MenuRegistry& registry, const CommandArgs& args) {
  auto menu = named_container(registry, args);
  if (!menu) return pass_error(menu);
  const OrderedJson* item = args.find("item");
  // The item is named in the same ways as in an "items" list: a rid, {"rid": n} or [rid, kind].
  const std::optional<uint64_t> rid = item != nullptr ? item_rid(*item) : std::nullopt;
  if (!rid) return args.invalid("item", "expected a menu item resource");
  auto& children = (*menu)->children;
  // Only the first occurrence is removed, and the node itself stays in the registry.
  const auto found = std::ranges::find(children, *rid);
  if (found == children.end()) {
    return fail("Menu resource {} is not an item of menu resource {}.", *rid, (*menu)->rid);
  }
  children.erase(found);
  registry.refresh_menu_bars();
  return OrderedJson(nullptr);
}

Result<OrderedJson> remove_at(MenuRegistry& registry, const CommandArgs& args) {
  auto menu = named_container(registry, args);
  if (!menu) return pass_error(menu);
  auto position = args.position("position");
  if (!position) return pass_error(position);
  auto& children = (*menu)->children;
  // A position past the end is not an error; the answer is simply null.
  if (*position >= children.size()) return OrderedJson(nullptr);
  const uint32_t rid = children[*position];
  children.erase(children.begin() + *position);
  registry.refresh_menu_bars();
  // The removed node is still in the registry, so it can be described after the erase.
  const MenuNode* removed = registry.find(rid);
  return removed ? registry.describe(*removed) : OrderedJson(nullptr);
}

Result<OrderedJson> items(MenuRegistry& registry, const CommandArgs& args) {
  auto menu = named_container(registry, args);
  if (!menu) return pass_error(menu);
  OrderedJson list = OrderedJson::array();
  for (uint32_t rid : (*menu)->children) {
    // Children no longer in the registry are left out of the answer.
    if (const MenuNode* child = registry.find(rid)) list.push_back(registry.describe(*child));
  }
  return list;
}

// Depth first, in menu order; each submenu is searched once.
const MenuNode* find_by_id(MenuRegistry& registry, const MenuNode& menu, const std::string& id,
                           std::set<uint32_t>& searched) {
  // The `searched` set stops a submenu shared by two parents from being searched twice. Only the
  // menu's descendants are compared, never the menu itself, and only Submenu children are entered:
  // for [a, sub[b]] the order is a, sub, b.
  if (!searched.insert(menu.rid).second) return nullptr;
  for (uint32_t rid : menu.children) {
    const MenuNode* child = registry.find(rid);
    if (child == nullptr) continue;
    if (child->id == id) return child;
    if (child->kind == ItemKind::kSubmenu) {
      if (const MenuNode* deeper = find_by_id(registry, *child, id, searched)) return deeper;
    }
  }
  return nullptr;
}

Result<OrderedJson> get(MenuRegistry& registry, const CommandArgs& args) {
  auto menu = named_container(registry, args);
  if (!menu) return pass_error(menu);
  auto id = args.text("id");
  if (!id) return pass_error(id);
  std::set<uint32_t> searched;
  const MenuNode* found = find_by_id(registry, **menu, *id, searched);
  // No match gives an answer of null, not an error.
  return found ? registry.describe(*found) : OrderedJson(nullptr);
}

Result<GtkWindow*> labelled_window(MenuRegistry& registry, const CommandArgs& args) {
  auto label = args.optional_text("window");
  if (!label) return pass_error(label);
  // The window defaults to the label "main", which also decides the wording of the refusal.
  const std::string name = label->value_or("main");
  const auto app = registry.app();
  const auto windows = app ? windows_of(*app) : nullptr;
  auto handle = windows ? windows->native_window(name) : std::nullopt;
  // No application, no window set, or no handle for the label all read as a window that is not
  // available.
  if (!handle) {
    if (name == "main") return fail("Quorin window is not available.");
    return fail("Window `{}` is not available.", name);
  }
  // A handle that exists but failed carries its own error text.
  if (!*handle) return fail("Could not access native window: {}", handle->error());
  if (**handle == nullptr || !GTK_IS_WINDOW(**handle)) {
    return fail("Could not access native window: the window's handle is not a GTK window");
  }
  return GTK_WINDOW(**handle);
}

// A coordinate of the page as GDK takes it: whole, and within what an int holds.
int window_coordinate(double value) {
  // 2^24 = 16777216 lies far outside any window yet well within an int.
  constexpr double kFar = 1 << 24;  // far beyond any screen
  // The negated comparisons also catch NaN, which goes to the lower bound; 1e30 becomes 16777216,
  // and 40.7 becomes 40, cut toward zero.
  if (!(value > -kFar)) return -(1 << 24);
  if (!(value < kFar)) return 1 << 24;
  return static_cast<int>(value);
}

Result<OrderedJson> popup(MenuRegistry& registry, const CommandArgs& args) {
  auto menu = named_container(registry, args);
  if (!menu) return pass_error(menu);
  auto window = labelled_window(registry, args);
  if (!window) return pass_error(window);
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(*window));
  if (native == nullptr) return fail("Quorin native window is not available.");

  GtkWidget* shell = build_menu_shell(registry, **menu, false, nullptr);
  // Once attached to the window, the menu is listed by gtk_menu_get_for_attach_widget until it is
  // destroyed.
  gtk_menu_attach_to_widget(GTK_MENU(shell), GTK_WIDGET(*window), nullptr);
  // The menu goes once it is closed, whether an item was chosen or not.
  g_signal_connect(shell, "deactivate", G_CALLBACK(+[](GtkMenuShell* menu, gpointer) {
                     // Destroying is left to an idle callback, so the shell outlives the
                     // deactivate emission and anything else GTK still does with it in that round.
                     g_idle_add(
                         [](gpointer data) {
                           gtk_widget_destroy(GTK_WIDGET(data));
                           return G_SOURCE_REMOVE;
                         },
                         menu);
                   }),
                   nullptr);
  const OrderedJson* at = args.find("at");
  if (at != nullptr) {
    const CommandArgs point = args.within("at", *at);
    const auto x = point.number("x"), y = point.number("y");
    // The shell was never shown, so no deactivate will come; it is destroyed here by hand.
    if (!at->is_object() || !x || !y) {
      gtk_widget_destroy(shell);
      return args.invalid("at", "expected a position {x, y} in the window");
    }
    // A 1 x 1 rectangle at the point, with both gravities north-west, puts the menu's top-left
    // corner at the point.
    const GdkRectangle rect{window_coordinate(*x), window_coordinate(*y), 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(shell), native, &rect, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
  } else {
    // Without "at", the menu opens at the pointer, given no triggering event.
    gtk_menu_popup_at_pointer(GTK_MENU(shell), nullptr);
  }
  return OrderedJson(nullptr);
}

Result<OrderedJson> create_default(MenuRegistry& registry, const CommandArgs& args) {
  const auto predefined = [](const char* name) {
    OrderedJson item = OrderedJson::object();
    item["item"] = name;
    return item;
  };
  // The options are built as JSON, so the default menu goes through the same create_node path as
  // "new".
  const auto submenu = [](const char* text, std::initializer_list<OrderedJson> items) {
    OrderedJson menu = OrderedJson::object();
    menu["text"] = text;
    menu["items"] = OrderedJson::array();
    for (const auto& item : items) menu["items"].push_back(item);
    return menu;
  };
  OrderedJson options = OrderedJson::object();
  options["items"] = OrderedJson::array({
      submenu("Quorin", {predefined("Hide"), predefined("Separator"), predefined("Quit")}),
      submenu("Edit",
              {predefined("Undo"), predefined("Redo"), predefined("Separator"), predefined("Cut"),
               predefined("Copy"), predefined("Paste"), predefined("SelectAll")}),
      submenu("View", {predefined("Fullscreen")}),
      submenu("Window", {predefined("Minimize"), predefined("Maximize"), predefined("Separator"),
                         predefined("CloseWindow")}),
  });
  auto rid = create_node(registry, args, ItemKind::kMenu, options);
  if (!rid) return pass_error(rid);
  return registry.describe(*registry.find(*rid));
}

OrderedJson previous_menu(MenuRegistry& registry, std::optional<uint32_t> rid) {
  // Null when no menu was set or its rid no longer resolves.
  const MenuNode* node = rid ? registry.find(*rid) : nullptr;
  return node ? registry.describe(*node) : OrderedJson(nullptr);
}

Result<OrderedJson> set_as_app_menu(MenuRegistry& registry, const CommandArgs& args) {
  auto menu = named_container(registry, args);
  if (!menu) return pass_error(menu);
  // The previous menu is described before it is replaced, and that description is the answer.
  OrderedJson previous = previous_menu(registry, registry.app_menu);
  registry.app_menu = (*menu)->rid;
  registry.refresh_menu_bars();
  return previous;
}

Result<OrderedJson> set_as_window_menu(MenuRegistry& registry, const CommandArgs& args) {
  auto menu = named_container(registry, args);
  if (!menu) return pass_error(menu);
  // The window is checked first, so no menu is recorded for a window that is not available.
  auto window = labelled_window(registry, args);
  if (!window) return pass_error(window);
  // The same read already succeeded inside labelled_window, so the optional holds a value.
  const std::string label = args.optional_text("window")->value_or("main");
  const auto old = registry.window_menus.find(label);
  OrderedJson previous = previous_menu(
      registry, old != registry.window_menus.end() ? std::optional(old->second) : std::nullopt);
  // There is one menu per window label; a second call for the same label replaces the first.
  registry.window_menus[label] = (*menu)->rid;
  show_window_menu_bar(registry, label);
  return previous;
}

// The macOS application's Window and Help menus have no counterpart here: the submenu is
// checked and nothing else changes.
Result<OrderedJson> set_as_special_submenu(MenuRegistry& registry, const CommandArgs& args) {
  auto submenu = named_item(registry, args, {ItemKind::kSubmenu}, "place as a special menu");
  if (!submenu) return pass_error(submenu);
  return OrderedJson(nullptr);
}

// Predefined items have text but no enabled state; a Menu has neither.
constexpr std::initializer_list<ItemKind> kTextKinds = {ItemKind::kMenuItem, ItemKind::kCheck,
                                                        ItemKind::kIcon, ItemKind::kSubmenu,
                                                        ItemKind::kPredefined};
constexpr std::initializer_list<ItemKind> kEnabledKinds = {ItemKind::kMenuItem, ItemKind::kCheck,
                                                           ItemKind::kIcon, ItemKind::kSubmenu};

Result<OrderedJson> text(MenuRegistry& registry, const CommandArgs& args) {
  auto item = named_item(registry, args, kTextKinds, "text");
  if (!item) return pass_error(item);
  return OrderedJson((*item)->text);
}

Result<OrderedJson> set_text(MenuRegistry& registry, const CommandArgs& args) {
  auto item = named_item(registry, args, kTextKinds, "text");
  if (!item) return pass_error(item);
  auto text = args.text("text");
  if (!text) return pass_error(text);
  (*item)->text = std::move(*text);
  registry.refresh_menu_bars();
  return OrderedJson(nullptr);
}

Result<OrderedJson> is_enabled(MenuRegistry& registry, const CommandArgs& args) {
  auto item = named_item(registry, args, kEnabledKinds, "enabled state");
  if (!item) return pass_error(item);
  return OrderedJson((*item)->enabled);
}

Result<OrderedJson> set_enabled(MenuRegistry& registry, const CommandArgs& args) {
  auto item = named_item(registry, args, kEnabledKinds, "enabled state");
  if (!item) return pass_error(item);
  // Unlike at creation, where it defaults, the flag is required here.
  auto enabled = args.flag("enabled");
  if (!enabled) return pass_error(enabled);
  (*item)->enabled = *enabled;
  registry.refresh_menu_bars();
  return OrderedJson(nullptr);
}

Result<OrderedJson> set_accelerator(MenuRegistry& registry, const CommandArgs& args) {
  auto item = named_item(registry, args, {ItemKind::kMenuItem, ItemKind::kCheck, ItemKind::kIcon},
                         "accelerator");
  if (!item) return pass_error(item);
  auto accelerator = args.optional_text("accelerator");
  if (!accelerator) return pass_error(accelerator);
  // Validation comes before the store, so a refused accelerator leaves the old one in place; null
  // skips the check and clears it.
  if (*accelerator) {
    auto parsed = parse_accelerator(**accelerator);
    if (!parsed) return pass_error(parsed);
  }
  (*item)->accelerator = *accelerator;
  registry.refresh_menu_bars();
  return OrderedJson(nullptr);
}

Result<OrderedJson> is_checked(MenuRegistry& registry, const CommandArgs& args) {
  auto item = named_item(registry, args, {ItemKind::kCheck}, "checked state");
  if (!item) return pass_error(item);
  return OrderedJson((*item)->checked);
}

Result<OrderedJson> set_checked(MenuRegistry& registry, const CommandArgs& args) {
  auto item = named_item(registry, args, {ItemKind::kCheck}, "checked state");
  if (!item) return pass_error(item);
  auto checked = args.flag("checked");
  if (!checked) return pass_error(checked);
  (*item)->checked = *checked;
  registry.refresh_menu_bars();
  return OrderedJson(nullptr);
}

Result<OrderedJson> set_icon(MenuRegistry& registry, const CommandArgs& args) {
  auto item = named_item(registry, args, {ItemKind::kIcon}, "icon");
  if (!item) return pass_error(item);
  SharedPixbuf icon;
  // Only a missing "icon" key clears the icon; an explicit null goes to load_icon, which refuses
  // it.
  if (const OrderedJson* value = args.find("icon")) {
    auto loaded = load_icon(registry, args, "icon", *value);
    if (!loaded) return pass_error(loaded);
    icon = *loaded;
  }
  (*item)->icon = icon;
  registry.refresh_menu_bars();
  return OrderedJson(nullptr);
}

// Two names map to set_as_special_submenu, giving 22 entries for 21 handlers; the static_assert
// keeps the count in step.
const std::array kMenuCommands{
    registry_entry<new_menu>(kMenuArea, "plugin:menu|new"),
    registry_entry<append>(kMenuArea, "plugin:menu|append"),
    registry_entry<prepend>(kMenuArea, "plugin:menu|prepend"),
    registry_entry<insert>(kMenuArea, "plugin:menu|insert"),
    registry_entry<remove>(kMenuArea, "plugin:menu|remove"),
    registry_entry<remove_at>(kMenuArea, "plugin:menu|remove_at"),
    registry_entry<items>(kMenuArea, "plugin:menu|items"),
    registry_entry<get>(kMenuArea, "plugin:menu|get"),
    registry_entry<popup>(kMenuArea, "plugin:menu|popup"),
    registry_entry<create_default>(kMenuArea, "plugin:menu|create_default"),
    registry_entry<set_as_app_menu>(kMenuArea, "plugin:menu|set_as_app_menu"),
    registry_entry<set_as_window_menu>(kMenuArea, "plugin:menu|set_as_window_menu"),
    registry_entry<text>(kMenuArea, "plugin:menu|text"),
    registry_entry<set_text>(kMenuArea, "plugin:menu|set_text"),
    registry_entry<is_enabled>(kMenuArea, "plugin:menu|is_enabled"),
    registry_entry<set_enabled>(kMenuArea, "plugin:menu|set_enabled"),
    registry_entry<set_accelerator>(kMenuArea, "plugin:menu|set_accelerator"),
    registry_entry<set_as_special_submenu>(kMenuArea, "plugin:menu|set_as_windows_menu_for_nsapp"),
    registry_entry<set_as_special_submenu>(kMenuArea, "plugin:menu|set_as_help_menu_for_nsapp"),
    registry_entry<is_checked>(kMenuArea, "plugin:menu|is_checked"),
    registry_entry<set_checked>(kMenuArea, "plugin:menu|set_checked"),
    registry_entry<set_icon>(kMenuArea, "plugin:menu|set_icon"),
};
static_assert(kMenuCommands.size() == 22);

}  // namespace

// The span views a namespace-scope array, so it stays valid for the whole program.
std::span<const CommandEntry> menu_commands() { return kMenuCommands; }

}  // namespace quorin
