/*
 * Gathers every command the window may name into one list. The shell's own areas, each a constexpr
 * array of entries, are spliced in a fixed order with the back end's, the menu's, the tray's and
 * the updater's lists. Each entry binds a command name to its area, to where it runs (the main
 * loop, or a task for long image work), to what it needs (nothing, or the calling window) and to
 * its body. command_table builds that list once and hands every caller a view of the same storage.
 */
#include <array>
#include <vector>

#include "commands/command_table.h"
#include "menu_tray/menu_tray_commands.h"
#include "shell_commands/shell_command_bodies.h"
#include "shell_commands/shell_commands.h"
#include "updater/updater_commands.h"

namespace quorin::desktop {
namespace {

using enum CommandRuns;
using enum CommandNeeds;

// The shell's own areas read their arguments as the back end does.
constexpr CommandArea kAppArea{"app", "core:default", kBackEndWording};
// Each area pairs its name with a default set named in its second field and the back end's
// argument wording; the core areas below all share core:default.
constexpr CommandArea kEventArea{"event", "core:default", kBackEndWording};
constexpr CommandArea kImageArea{"image", "core:default", kBackEndWording};
constexpr CommandArea kPathArea{"path", "core:default", kBackEndWording};
constexpr CommandArea kResourcesArea{"resources", "core:default", kBackEndWording};
constexpr CommandArea kWebviewArea{"webview", "core:default", kBackEndWording};
constexpr CommandArea kWindowArea{"window", "core:default", kBackEndWording};
// From here on each area names a default set of its own instead of core:default.
constexpr CommandArea kDialogArea{"dialog", "dialog:default", kBackEndWording};
constexpr CommandArea kOpenerArea{"opener", "opener:default", kBackEndWording};
constexpr CommandArea kDeepLinkArea{"deep-link", "deep-link:default", kBackEndWording};
constexpr CommandArea kProcessArea{"process", "process:default", kBackEndWording};

// A shell command: on the main loop, with the calling window at hand.
constexpr CommandEntry entry(const CommandArea& area, CommandNeeds needs, std::string_view name,
                             CommandBody body) {
  // entry fixes kMainLoop, so every command built with it runs on the main loop. It keeps the
  // area's address, so an area must live as long as the table; the areas here are namespace-scope
  // constants, which do.
  return {name, &area, kMainLoop, needs, body};
}

// Every shell command the window may name. A null body: the grant denies it (every command that
// changes the window, opening a file path). docs/shell.md lists the same table.
// A shell command whose work can be long (decoding an image): on the runtime, off the main loop.
constexpr CommandEntry task_entry(const CommandArea& area, CommandNeeds needs,
                                  std::string_view name, CommandBody body) {
  // Differs from entry only in kTask; the table uses it for the three image constructors alone.
  return {name, &area, kTask, needs, body};
}

// std::array deduces its length from the entries, so adding a line needs no count changed. Every
// app command needs nothing from the window.
constexpr std::array kAppCommands{
    entry(kAppArea, kNothing, "plugin:app|version", app_version_command),
    entry(kAppArea, kNothing, "plugin:app|name", app_name_command),
    entry(kAppArea, kNothing, "plugin:app|shell_version", app_shell_version_command),
    entry(kAppArea, kNothing, "plugin:app|identifier", app_identifier_command),
    entry(kAppArea, kNothing, "plugin:app|bundle_type", app_bundle_type_command),
    entry(kAppArea, kNothing, "plugin:app|supports_multiple_windows",
          app_supports_multiple_windows_command),
    entry(kAppArea, kNothing, "plugin:app|register_listener", app_register_listener_command),
    entry(kAppArea, kNothing, "plugin:app|remove_listener", app_remove_listener_command),
};
// Event commands also run on the main loop with no need of a window.
constexpr std::array kEventCommands{
    entry(kEventArea, kNothing, "plugin:event|listen", event_listen_command),
    entry(kEventArea, kNothing, "plugin:event|unlisten", event_unlisten_command),
    entry(kEventArea, kNothing, "plugin:event|emit", event_emit_command),
    entry(kEventArea, kNothing, "plugin:event|emit_to", event_emit_to_command),
};
// Only the three commands that make an image run as tasks. rgba and size run on the main loop,
// where rgba moves long answers to the image area's turn by the page_images.h limits.
constexpr std::array kImageCommands{
    task_entry(kImageArea, kNothing, "plugin:image|new", image_new_command),
    task_entry(kImageArea, kNothing, "plugin:image|from_bytes", image_from_bytes_command),
    task_entry(kImageArea, kNothing, "plugin:image|from_path", image_from_path_command),
    entry(kImageArea, kNothing, "plugin:image|rgba", image_rgba_command),
    entry(kImageArea, kNothing, "plugin:image|size", image_size_command),
};
// Path commands need no window: they work from their arguments and the user's directories.
constexpr std::array kPathCommands{
    entry(kPathArea, kNothing, "plugin:path|resolve_directory", path_resolve_directory_command),
    entry(kPathArea, kNothing, "plugin:path|resolve", path_resolve_command),
    entry(kPathArea, kNothing, "plugin:path|normalize", path_normalize_command),
    entry(kPathArea, kNothing, "plugin:path|join", path_join_command),
    entry(kPathArea, kNothing, "plugin:path|dirname", path_dirname_command),
    entry(kPathArea, kNothing, "plugin:path|extname", path_extname_command),
    entry(kPathArea, kNothing, "plugin:path|basename", path_basename_command),
    entry(kPathArea, kNothing, "plugin:path|is_absolute", path_is_absolute_command),
};
// This single command is the one the image area's refusal tells the page to call to free held
// images.
constexpr std::array kResourcesCommands{
    entry(kResourcesArea, kNothing, "plugin:resources|close", resources_close_command),
};
// Webview commands need the calling window; the eight that would create, change or close a webview
// are listed with a null body.
constexpr std::array kWebviewCommands{
    entry(kWebviewArea, kWindow, "plugin:webview|get_all_webviews",
          webview_get_all_webviews_command),
    entry(kWebviewArea, kWindow, "plugin:webview|webview_position",
          webview_webview_position_command),
    entry(kWebviewArea, kWindow, "plugin:webview|webview_size", webview_webview_size_command),
    entry(kWebviewArea, kWindow, "plugin:webview|internal_toggle_devtools",
          webview_internal_toggle_devtools_command),
    entry(kWebviewArea, kWindow, "plugin:webview|create_webview", nullptr),
    entry(kWebviewArea, kWindow, "plugin:webview|create_webview_window", nullptr),
    entry(kWebviewArea, kWindow, "plugin:webview|set_webview_size", nullptr),
    entry(kWebviewArea, kWindow, "plugin:webview|set_webview_position", nullptr),
    entry(kWebviewArea, kWindow, "plugin:webview|set_webview_focus", nullptr),
    entry(kWebviewArea, kWindow, "plugin:webview|set_webview_zoom", nullptr),
    entry(kWebviewArea, kWindow, "plugin:webview|webview_close", nullptr),
    entry(kWebviewArea, kWindow, "plugin:webview|reparent", nullptr),
};
// Every window command needs the calling window. The queries and internal_toggle_maximize have
// bodies, while everything from set_title on is listed with a null body, toggle_maximize included.
constexpr std::array kWindowCommands{
    entry(kWindowArea, kWindow, "plugin:window|get_all_windows", window_get_all_windows_command),
    entry(kWindowArea, kWindow, "plugin:window|scale_factor", window_scale_factor_command),
    entry(kWindowArea, kWindow, "plugin:window|inner_position", window_inner_position_command),
    entry(kWindowArea, kWindow, "plugin:window|outer_position", window_outer_position_command),
    entry(kWindowArea, kWindow, "plugin:window|inner_size", window_inner_size_command),
    entry(kWindowArea, kWindow, "plugin:window|outer_size", window_outer_size_command),
    entry(kWindowArea, kWindow, "plugin:window|current_monitor", window_current_monitor_command),
    entry(kWindowArea, kWindow, "plugin:window|primary_monitor", window_primary_monitor_command),
    entry(kWindowArea, kWindow, "plugin:window|available_monitors",
          window_available_monitors_command),
    entry(kWindowArea, kWindow, "plugin:window|monitor_from_point",
          window_monitor_from_point_command),
    entry(kWindowArea, kWindow, "plugin:window|cursor_position", window_cursor_position_command),
    entry(kWindowArea, kWindow, "plugin:window|is_fullscreen", window_is_fullscreen_command),
    entry(kWindowArea, kWindow, "plugin:window|is_minimized", window_is_minimized_command),
    entry(kWindowArea, kWindow, "plugin:window|is_maximized", window_is_maximized_command),
    entry(kWindowArea, kWindow, "plugin:window|is_focused", window_is_focused_command),
    entry(kWindowArea, kWindow, "plugin:window|is_decorated", window_is_decorated_command),
    entry(kWindowArea, kWindow, "plugin:window|is_resizable", window_is_resizable_command),
    entry(kWindowArea, kWindow, "plugin:window|is_maximizable", window_is_maximizable_command),
    entry(kWindowArea, kWindow, "plugin:window|is_minimizable", window_is_minimizable_command),
    entry(kWindowArea, kWindow, "plugin:window|is_closable", window_is_closable_command),
    entry(kWindowArea, kWindow, "plugin:window|is_visible", window_is_visible_command),
    entry(kWindowArea, kWindow, "plugin:window|is_enabled", window_is_enabled_command),
    entry(kWindowArea, kWindow, "plugin:window|is_always_on_top", window_is_always_on_top_command),
    entry(kWindowArea, kWindow, "plugin:window|is_always_on_bottom",
          window_is_always_on_bottom_command),
    entry(kWindowArea, kWindow, "plugin:window|is_visible_on_all_workspaces",
          window_is_visible_on_all_workspaces_command),
    entry(kWindowArea, kWindow, "plugin:window|theme", window_theme_command),
    entry(kWindowArea, kWindow, "plugin:window|title", window_title_command),
    entry(kWindowArea, kWindow, "plugin:window|internal_toggle_maximize",
          window_internal_toggle_maximize_command),
    entry(kWindowArea, kWindow, "plugin:window|set_title", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|close", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|destroy", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|hide", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|show", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|minimize", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|unminimize", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|maximize", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|unmaximize", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|toggle_maximize", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|set_size", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|set_min_size", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|set_max_size", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|set_position", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|center", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|set_fullscreen", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|set_focus", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|set_decorations", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|set_resizable", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|set_always_on_top", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|set_always_on_bottom", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|set_icon", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|set_enabled", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|set_closable", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|set_maximizable", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|set_minimizable", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|start_dragging", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|set_theme", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|request_user_attention", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|set_cursor_icon", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|set_cursor_position", nullptr),
    entry(kWindowArea, kWindow, "plugin:window|set_ignore_cursor_events", nullptr),
};
// Dialogs need the calling window, unlike the opener, deep-link and process commands below.
constexpr std::array kDialogCommands{
    entry(kDialogArea, kWindow, "plugin:dialog|message", dialog_message_command),
    entry(kDialogArea, kWindow, "plugin:dialog|open", dialog_open_command),
    entry(kDialogArea, kWindow, "plugin:dialog|save", dialog_save_command),
};
// open_path is listed with a null body while its two neighbours have bodies.
constexpr std::array kOpenerCommands{
    entry(kOpenerArea, kNothing, "plugin:opener|open_url", opener_open_url_command),
    entry(kOpenerArea, kNothing, "plugin:opener|reveal_item_in_dir",
          opener_reveal_item_in_dir_command),
    entry(kOpenerArea, kNothing, "plugin:opener|open_path", nullptr),
};
// deep-link has its own area and default set, with one command.
constexpr std::array kDeepLinkCommands{
    entry(kDeepLinkArea, kNothing, "plugin:deep-link|get_current", deep_link_get_current_command),
};
// Process commands run on the main loop with no need of a window.
constexpr std::array kProcessCommands{
    entry(kProcessArea, kNothing, "plugin:process|exit", process_exit_command),
    entry(kProcessArea, kNothing, "plugin:process|restart", process_restart_command),
};

}  // namespace

// Returns a view of one table shared by every caller. The view stays valid to the end of the
// program because it refers to a function-local static.
std::span<const CommandEntry> command_table() {
  // The static is built on the first call only, and C++ makes that first build happen once even
  // when several threads call at the same moment.
  static const std::vector<CommandEntry> table = [] {
    std::vector<CommandEntry> entries;
    // A braced list in a range-for deduces an initializer_list, which needs every element to have
    // the same type. The std::array areas are therefore wrapped in spans to match the spans the
    // other lists return.
    for (const std::span<const CommandEntry> area :
         {back_end_commands(), std::span<const CommandEntry>(kAppCommands),
          std::span<const CommandEntry>(kEventCommands),
          std::span<const CommandEntry>(kImageCommands), menu_commands(),
          std::span<const CommandEntry>(kPathCommands),
          std::span<const CommandEntry>(kResourcesCommands), tray_commands(),
          std::span<const CommandEntry>(kWebviewCommands),
          std::span<const CommandEntry>(kWindowCommands),
          std::span<const CommandEntry>(kDialogCommands),
          std::span<const CommandEntry>(kOpenerCommands),
          std::span<const CommandEntry>(kDeepLinkCommands), updater::updater_commands(),
          std::span<const CommandEntry>(kProcessCommands)}) {
      // Entries are copied in the order the areas are listed, so the back end's come first and the
      // process area's last.
      entries.insert(entries.end(), area.begin(), area.end());
    }
    return entries;
  }();
  return table;
}

}  // namespace quorin::desktop
