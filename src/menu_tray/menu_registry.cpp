/*
 * Stores the application's menu nodes in a map keyed by resource id, with a lookup that also
 * checks the node's kind and turns a missing or mismatched id into an error message. Removing a
 * node unlinks its id from every other node's children and from the application and window menu
 * slots, then rebuilds the window menu bars and tray menus. Events go out through a weak
 * application handle, so nothing is emitted once the application is gone.
 */
#include "menu_tray/menu_registry.h"

#include <algorithm>
#include <array>

namespace quorin {
namespace {

// One table serves both kind_name and kind_from_name, so the names stay the same in both
// directions.
constexpr std::array<std::pair<ItemKind, const char*>, 6> kKindNames{{
    {ItemKind::kMenu, "Menu"},
    {ItemKind::kMenuItem, "MenuItem"},
    {ItemKind::kPredefined, "Predefined"},
    {ItemKind::kSubmenu, "Submenu"},
    {ItemKind::kCheck, "Check"},
    {ItemKind::kIcon, "Icon"},
}};

}  // namespace

const char* kind_name(ItemKind kind) {
  for (const auto& [k, name] : kKindNames) {
    if (k == kind) return name;
  }
  return "MenuItem";
}

std::optional<ItemKind> kind_from_name(std::string_view name) {
  for (const auto& [kind, text] : kKindNames) {
    if (name == text) return kind;
  }
  return std::nullopt;
}

SharedPixbuf adopt_pixbuf(GdkPixbuf* pixbuf) {
  if (pixbuf == nullptr) return nullptr;
  // Takes over the caller's reference, which g_object_unref releases when the last copy goes.
  return SharedPixbuf(pixbuf, PixbufRef{});
}

MenuRegistry& MenuRegistry::of(const AppHandle& app) {
  return *app.state_or<MenuRegistry>([&] { return std::make_shared<MenuRegistry>(app.weak()); });
}

MenuNode& MenuRegistry::add(MenuNode node) {
  const uint32_t rid = node.rid;
  return nodes_[rid] = std::move(node);
}

MenuNode* MenuRegistry::find(uint32_t rid) {
  const auto found = nodes_.find(rid);
  return found == nodes_.end() ? nullptr : &found->second;
}

Result<MenuNode*> MenuRegistry::find(uint32_t rid, ItemKind kind) {
  MenuNode* node = find(rid);
  if (node == nullptr) return fail("Menu resource {} does not exist.", rid);
  if (node->kind != kind) {
    return fail("Menu resource {} is a {}, not a {}.", rid, kind_name(node->kind), kind_name(kind));
  }
  return node;
}

bool MenuRegistry::remove(uint32_t rid) {
  // An unknown rid returns false before anything is unlinked or rebuilt.
  if (nodes_.erase(rid) == 0) return false;
  for (auto& [_, node] : nodes_) std::erase(node.children, rid);
  if (app_menu == rid) app_menu.reset();
  std::erase_if(window_menus, [&](const auto& entry) { return entry.second == rid; });
  refresh_menu_bars();
  return true;
}

void MenuRegistry::emit(std::string_view event, const OrderedJson& payload) const {
  if (const auto app = app_.lock()) app->emit(event, payload);
}

OrderedJson MenuRegistry::describe(const MenuNode& node) const {
  OrderedJson item = OrderedJson::object();
  item["rid"] = node.rid;
  item["kind"] = kind_name(node.kind);
  item["id"] = node.id;
  return item;
}

void MenuRegistry::refresh_menu_bars() {
  // The main window shows its own menu, or else the application menu.
  show_window_menu_bar(*this, "main");
  for (const auto& [label, _] : window_menus) {
    if (label != "main") show_window_menu_bar(*this, label);
  }
  if (refresh_tray_menus) refresh_tray_menus();
}

}  // namespace quorin
