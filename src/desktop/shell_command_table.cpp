/*
 * Defines the shell's command table as one fixed array per area and joins them, with the menu and
 * tray tables, into the area list that call_shell_command searches. Each area names the prefix
 * that routes a call to it and the permission set of the grant it needs. Within an area, a call is
 * matched by its full name. The per-area arrays are constant data, while the area list is a
 * function-local static built on the first call to shell_areas.
 */
#include <array>

#include "desktop/menu_tray_shell_commands.h"
#include "desktop/shell_command_bodies.h"
#include "desktop/shell_commands.h"

namespace quorin::desktop {
namespace {

// Every shell command the window may name. A null body: the grant denies it (every command that
// changes the window, opening a file path). docs/shell.md lists the same table.
constexpr std::array kAppCommands{
    ShellCommand{"plugin:app|version", app_version_command},
    ShellCommand{"plugin:app|name", app_name_command},
    ShellCommand{"plugin:app|shell_version", app_shell_version_command},
    ShellCommand{"plugin:app|identifier", app_identifier_command},
    ShellCommand{"plugin:app|bundle_type", app_bundle_type_command},
    ShellCommand{"plugin:app|supports_multiple_windows", app_supports_multiple_windows_command},
    ShellCommand{"plugin:app|register_listener", app_register_listener_command},
    ShellCommand{"plugin:app|remove_listener", app_remove_listener_command},
};
// Event names are validated inside the bodies. emit and emit_to pass the payload to the app's
// event sink, and the whole area is covered by "core:default".
constexpr std::array kEventCommands{
    ShellCommand{"plugin:event|listen", event_listen_command},
    ShellCommand{"plugin:event|unlisten", event_unlisten_command},
    ShellCommand{"plugin:event|emit", event_emit_command},
    ShellCommand{"plugin:event|emit_to", event_emit_to_command},
};
// A call such as "plugin:image|size" reaches this array through its prefix and must then match one
// of these names exactly.
constexpr std::array kImageCommands{
    ShellCommand{"plugin:image|new", image_new_command},
    ShellCommand{"plugin:image|from_bytes", image_from_bytes_command},
    ShellCommand{"plugin:image|from_path", image_from_path_command},
    ShellCommand{"plugin:image|rgba", image_rgba_command},
    ShellCommand{"plugin:image|size", image_size_command},
};
// Every path command has a body, so only the grant's window, content and permission-set checks can
// refuse these.
constexpr std::array kPathCommands{
    ShellCommand{"plugin:path|resolve_directory", path_resolve_directory_command},
    ShellCommand{"plugin:path|resolve", path_resolve_command},
    ShellCommand{"plugin:path|normalize", path_normalize_command},
    ShellCommand{"plugin:path|join", path_join_command},
    ShellCommand{"plugin:path|dirname", path_dirname_command},
    ShellCommand{"plugin:path|extname", path_extname_command},
    ShellCommand{"plugin:path|basename", path_basename_command},
    ShellCommand{"plugin:path|is_absolute", path_is_absolute_command},
};
// The only resources command. Its body first tries to close a menu or tray resource and otherwise
// hands the rid to the image area, because both share one rid space.
constexpr std::array kResourcesCommands{
    ShellCommand{"plugin:resources|close", resources_close_command},
};
// Four read-only webview queries have bodies. The eight entries that create, resize, move, focus,
// zoom, close or reparent a webview are named but null, so calling them yields the denial message
// rather than "not found".
constexpr std::array kWebviewCommands{
    ShellCommand{"plugin:webview|get_all_webviews", webview_get_all_webviews_command},
    ShellCommand{"plugin:webview|webview_position", webview_webview_position_command},
    ShellCommand{"plugin:webview|webview_size", webview_webview_size_command},
    ShellCommand{"plugin:webview|internal_toggle_devtools",
                 webview_internal_toggle_devtools_command},
    ShellCommand{"plugin:webview|create_webview", nullptr},
    ShellCommand{"plugin:webview|create_webview_window", nullptr},
    ShellCommand{"plugin:webview|set_webview_size", nullptr},
    ShellCommand{"plugin:webview|set_webview_position", nullptr},
    ShellCommand{"plugin:webview|set_webview_focus", nullptr},
    ShellCommand{"plugin:webview|set_webview_zoom", nullptr},
    ShellCommand{"plugin:webview|webview_close", nullptr},
    ShellCommand{"plugin:webview|reparent", nullptr},
};
// The window queries and internal_toggle_maximize have bodies, while toggle_maximize and every
// setter or state change after title are null. Listing the null entries lets call_shell_command
// tell a denied name (listed, null body) from an unknown one (unlisted).
constexpr std::array kWindowCommands{
    ShellCommand{"plugin:window|get_all_windows", window_get_all_windows_command},
    ShellCommand{"plugin:window|scale_factor", window_scale_factor_command},
    ShellCommand{"plugin:window|inner_position", window_inner_position_command},
    ShellCommand{"plugin:window|outer_position", window_outer_position_command},
    ShellCommand{"plugin:window|inner_size", window_inner_size_command},
    ShellCommand{"plugin:window|outer_size", window_outer_size_command},
    ShellCommand{"plugin:window|current_monitor", window_current_monitor_command},
    ShellCommand{"plugin:window|primary_monitor", window_primary_monitor_command},
    ShellCommand{"plugin:window|available_monitors", window_available_monitors_command},
    ShellCommand{"plugin:window|monitor_from_point", window_monitor_from_point_command},
    ShellCommand{"plugin:window|cursor_position", window_cursor_position_command},
    ShellCommand{"plugin:window|is_fullscreen", window_is_fullscreen_command},
    ShellCommand{"plugin:window|is_minimized", window_is_minimized_command},
    ShellCommand{"plugin:window|is_maximized", window_is_maximized_command},
    ShellCommand{"plugin:window|is_focused", window_is_focused_command},
    ShellCommand{"plugin:window|is_decorated", window_is_decorated_command},
    ShellCommand{"plugin:window|is_resizable", window_is_resizable_command},
    ShellCommand{"plugin:window|is_maximizable", window_is_maximizable_command},
    ShellCommand{"plugin:window|is_minimizable", window_is_minimizable_command},
    ShellCommand{"plugin:window|is_closable", window_is_closable_command},
    ShellCommand{"plugin:window|is_visible", window_is_visible_command},
    ShellCommand{"plugin:window|is_enabled", window_is_enabled_command},
    ShellCommand{"plugin:window|is_always_on_top", window_is_always_on_top_command},
    ShellCommand{"plugin:window|is_always_on_bottom", window_is_always_on_bottom_command},
    ShellCommand{"plugin:window|is_visible_on_all_workspaces",
                 window_is_visible_on_all_workspaces_command},
    ShellCommand{"plugin:window|theme", window_theme_command},
    ShellCommand{"plugin:window|title", window_title_command},
    ShellCommand{"plugin:window|internal_toggle_maximize", window_internal_toggle_maximize_command},
    ShellCommand{"plugin:window|set_title", nullptr},
    ShellCommand{"plugin:window|close", nullptr},
    ShellCommand{"plugin:window|destroy", nullptr},
    ShellCommand{"plugin:window|hide", nullptr},
    ShellCommand{"plugin:window|show", nullptr},
    ShellCommand{"plugin:window|minimize", nullptr},
    ShellCommand{"plugin:window|unminimize", nullptr},
    ShellCommand{"plugin:window|maximize", nullptr},
    ShellCommand{"plugin:window|unmaximize", nullptr},
    ShellCommand{"plugin:window|toggle_maximize", nullptr},
    ShellCommand{"plugin:window|set_size", nullptr},
    ShellCommand{"plugin:window|set_min_size", nullptr},
    ShellCommand{"plugin:window|set_max_size", nullptr},
    ShellCommand{"plugin:window|set_position", nullptr},
    ShellCommand{"plugin:window|center", nullptr},
    ShellCommand{"plugin:window|set_fullscreen", nullptr},
    ShellCommand{"plugin:window|set_focus", nullptr},
    ShellCommand{"plugin:window|set_decorations", nullptr},
    ShellCommand{"plugin:window|set_resizable", nullptr},
    ShellCommand{"plugin:window|set_always_on_top", nullptr},
    ShellCommand{"plugin:window|set_always_on_bottom", nullptr},
    ShellCommand{"plugin:window|set_icon", nullptr},
    ShellCommand{"plugin:window|set_enabled", nullptr},
    ShellCommand{"plugin:window|set_closable", nullptr},
    ShellCommand{"plugin:window|set_maximizable", nullptr},
    ShellCommand{"plugin:window|set_minimizable", nullptr},
    ShellCommand{"plugin:window|start_dragging", nullptr},
    ShellCommand{"plugin:window|set_theme", nullptr},
    ShellCommand{"plugin:window|request_user_attention", nullptr},
    ShellCommand{"plugin:window|set_cursor_icon", nullptr},
    ShellCommand{"plugin:window|set_cursor_position", nullptr},
    ShellCommand{"plugin:window|set_ignore_cursor_events", nullptr},
};
// Dialogs need "dialog:default" in the grant; without that set, even these bodies are refused.
constexpr std::array kDialogCommands{
    ShellCommand{"plugin:dialog|message", dialog_message_command},
    ShellCommand{"plugin:dialog|open", dialog_open_command},
    ShellCommand{"plugin:dialog|save", dialog_save_command},
};
// open_path is denied by its null body, while open_url and reveal_item_in_dir keep theirs; all
// three also need "opener:default".
constexpr std::array kOpenerCommands{
    ShellCommand{"plugin:opener|open_url", opener_open_url_command},
    ShellCommand{"plugin:opener|reveal_item_in_dir", opener_reveal_item_in_dir_command},
    ShellCommand{"plugin:opener|open_path", nullptr},
};
// The area name contains a hyphen, so its prefix is "plugin:deep-link|" and its permission set is
// "deep-link:default".
constexpr std::array kDeepLinkCommands{
    ShellCommand{"plugin:deep-link|get_current", deep_link_get_current_command},
};
// All four updater commands have bodies and need "updater:default".
constexpr std::array kUpdaterCommands{
    ShellCommand{"plugin:updater|check", updater_check_command},
    ShellCommand{"plugin:updater|download", updater_download_command},
    ShellCommand{"plugin:updater|install", updater_install_command},
    ShellCommand{"plugin:updater|download_and_install", updater_download_and_install_command},
};
// exit and restart record the outcome in the shell's process state and then quit the application,
// as app_commands.cpp shows.
constexpr std::array kProcessCommands{
    ShellCommand{"plugin:process|exit", process_exit_command},
    ShellCommand{"plugin:process|restart", process_restart_command},
};

}  // namespace

// The menu and tray areas come from their own module, so the table is built once at first use.
std::span<const ShellArea> shell_areas() {
  // The first area whose prefix the name starts with wins. Every prefix here ends in "|" and none
  // begins another, so "plugin:window|title" can match only "plugin:window|" and the order has no
  // effect. The first nine areas share "core:default"; each later area has a set of its own.
  static const std::array areas{
      ShellArea{"plugin:app|", "core:default", kAppCommands},
      ShellArea{"plugin:event|", "core:default", kEventCommands},
      ShellArea{"plugin:image|", "core:default", kImageCommands},
      ShellArea{"plugin:menu|", "core:default", menu_shell_commands()},
      ShellArea{"plugin:path|", "core:default", kPathCommands},
      ShellArea{"plugin:resources|", "core:default", kResourcesCommands},
      ShellArea{"plugin:tray|", "core:default", tray_shell_commands()},
      ShellArea{"plugin:webview|", "core:default", kWebviewCommands},
      ShellArea{"plugin:window|", "core:default", kWindowCommands},
      ShellArea{"plugin:dialog|", "dialog:default", kDialogCommands},
      ShellArea{"plugin:opener|", "opener:default", kOpenerCommands},
      ShellArea{"plugin:deep-link|", "deep-link:default", kDeepLinkCommands},
      ShellArea{"plugin:updater|", "updater:default", kUpdaterCommands},
      ShellArea{"plugin:process|", "process:default", kProcessCommands},
  };
  // The array converts to a span over static storage, so callers may keep that span for the life
  // of the program.
  return areas;
}

}  // namespace quorin::desktop
