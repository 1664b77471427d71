/*
 * Declares the bodies of the shell's own commands, grouped by area, each in the CommandBody shape:
 * the caller's context, the JSON arguments and a reply to answer through. shell_command_table.cpp
 * pairs each body with its command name, area, needs and where it runs. All of them run on the
 * main loop except the three image constructors, which run as tasks. close_image alone breaks the
 * shape, returning a Status to its caller instead of answering through a reply.
 */
#pragma once
// Internal: the bodies of the shell commands in shell_command_table.cpp, by area.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/command_entry.h"

namespace quorin::desktop {

// The app bodies are listed with no needs, so none of them receives a calling window.
void app_version_command(const CommandContext& context, const OrderedJson& args,
                         CommandReply reply);
void app_name_command(const CommandContext& context, const OrderedJson& args, CommandReply reply);
void app_shell_version_command(const CommandContext& context, const OrderedJson& args,
                               CommandReply reply);
void app_identifier_command(const CommandContext& context, const OrderedJson& args,
                            CommandReply reply);
void app_bundle_type_command(const CommandContext& context, const OrderedJson& args,
                             CommandReply reply);
void app_supports_multiple_windows_command(const CommandContext& context, const OrderedJson& args,
                                           CommandReply reply);
void app_register_listener_command(const CommandContext& context, const OrderedJson& args,
                                   CommandReply reply);
void app_remove_listener_command(const CommandContext& context, const OrderedJson& args,
                                 CommandReply reply);

// The event bodies likewise need nothing from the calling window.
void event_listen_command(const CommandContext& context, const OrderedJson& args,
                          CommandReply reply);
void event_unlisten_command(const CommandContext& context, const OrderedJson& args,
                            CommandReply reply);
void event_emit_command(const CommandContext& context, const OrderedJson& args, CommandReply reply);
void event_emit_to_command(const CommandContext& context, const OrderedJson& args,
                           CommandReply reply);

// new, from_bytes and from_path run as tasks off the main loop because decoding can be long. The
// images they make are held by resource id until closed, within kMaxHeldImageBytes in all.
void image_new_command(const CommandContext& context, const OrderedJson& args, CommandReply reply);
void image_from_bytes_command(const CommandContext& context, const OrderedJson& args,
                              CommandReply reply);
void image_from_path_command(const CommandContext& context, const OrderedJson& args,
                             CommandReply reply);
// rgba runs on the main loop. By the page_images.h limits it answers at once up to
// kRgbaAnswerNowBytes (512 x 512 pixels), answers from the image area's turn beyond that, and
// refuses beyond kMaxRgbaAnswerBytes.
void image_rgba_command(const CommandContext& context, const OrderedJson& args, CommandReply reply);
// size, like rgba, runs on the main loop rather than as a task.
void image_size_command(const CommandContext& context, const OrderedJson& args, CommandReply reply);
// Frees the image that the arguments' `rid` names, or says why there is none.
Status close_image(const AppHandle& app, const OrderedJson& args, std::string_view command);

// The path bodies compute text from their arguments and the user's directories. None needs the
// window, and each answers its reply exactly once, on every branch.
void path_resolve_directory_command(const CommandContext& context, const OrderedJson& args,
                                    CommandReply reply);
// resolve starts from the working directory and lets an absolute part start over, whereas join
// keeps appending.
void path_resolve_command(const CommandContext& context, const OrderedJson& args,
                          CommandReply reply);
void path_normalize_command(const CommandContext& context, const OrderedJson& args,
                            CommandReply reply);
void path_join_command(const CommandContext& context, const OrderedJson& args, CommandReply reply);
void path_dirname_command(const CommandContext& context, const OrderedJson& args,
                          CommandReply reply);
void path_extname_command(const CommandContext& context, const OrderedJson& args,
                          CommandReply reply);
void path_basename_command(const CommandContext& context, const OrderedJson& args,
                           CommandReply reply);
void path_is_absolute_command(const CommandContext& context, const OrderedJson& args,
                              CommandReply reply);

// resources|close has an area of its own; it is the command that the image area's refusal names
// for freeing held images.
void resources_close_command(const CommandContext& context, const OrderedJson& args,
                             CommandReply reply);

// The webview bodies cover the queries and the devtools toggle. The area's commands that create,
// resize, move, focus, zoom, close or reparent a webview are in the table with a null body, so
// none is declared for them.
void webview_get_all_webviews_command(const CommandContext& context, const OrderedJson& args,
                                      CommandReply reply);
void webview_webview_position_command(const CommandContext& context, const OrderedJson& args,
                                      CommandReply reply);
void webview_webview_size_command(const CommandContext& context, const OrderedJson& args,
                                  CommandReply reply);
void webview_internal_toggle_devtools_command(const CommandContext& context,
                                              const OrderedJson& args, CommandReply reply);

// The window bodies cover the queries plus internal_toggle_maximize. The table lists the area's
// other commands, from set_title on, with a null body, so none is declared for them.
void window_get_all_windows_command(const CommandContext& context, const OrderedJson& args,
                                    CommandReply reply);
void window_scale_factor_command(const CommandContext& context, const OrderedJson& args,
                                 CommandReply reply);
void window_inner_position_command(const CommandContext& context, const OrderedJson& args,
                                   CommandReply reply);
void window_outer_position_command(const CommandContext& context, const OrderedJson& args,
                                   CommandReply reply);
void window_inner_size_command(const CommandContext& context, const OrderedJson& args,
                               CommandReply reply);
void window_outer_size_command(const CommandContext& context, const OrderedJson& args,
                               CommandReply reply);
void window_current_monitor_command(const CommandContext& context, const OrderedJson& args,
                                    CommandReply reply);
void window_primary_monitor_command(const CommandContext& context, const OrderedJson& args,
                                    CommandReply reply);
void window_available_monitors_command(const CommandContext& context, const OrderedJson& args,
                                       CommandReply reply);
void window_monitor_from_point_command(const CommandContext& context, const OrderedJson& args,
                                       CommandReply reply);
void window_cursor_position_command(const CommandContext& context, const OrderedJson& args,
                                    CommandReply reply);
void window_is_fullscreen_command(const CommandContext& context, const OrderedJson& args,
                                  CommandReply reply);
void window_is_minimized_command(const CommandContext& context, const OrderedJson& args,
                                 CommandReply reply);
void window_is_maximized_command(const CommandContext& context, const OrderedJson& args,
                                 CommandReply reply);
void window_is_focused_command(const CommandContext& context, const OrderedJson& args,
                               CommandReply reply);
void window_is_decorated_command(const CommandContext& context, const OrderedJson& args,
                                 CommandReply reply);
void window_is_resizable_command(const CommandContext& context, const OrderedJson& args,
                                 CommandReply reply);
void window_is_maximizable_command(const CommandContext& context, const OrderedJson& args,
                                   CommandReply reply);
void window_is_minimizable_command(const CommandContext& context, const OrderedJson& args,
                                   CommandReply reply);
void window_is_closable_command(const CommandContext& context, const OrderedJson& args,
                                CommandReply reply);
void window_is_visible_command(const CommandContext& context, const OrderedJson& args,
                               CommandReply reply);
void window_is_enabled_command(const CommandContext& context, const OrderedJson& args,
                               CommandReply reply);
void window_is_always_on_top_command(const CommandContext& context, const OrderedJson& args,
                                     CommandReply reply);
void window_is_always_on_bottom_command(const CommandContext& context, const OrderedJson& args,
                                        CommandReply reply);
void window_is_visible_on_all_workspaces_command(const CommandContext& context,
                                                 const OrderedJson& args, CommandReply reply);
void window_theme_command(const CommandContext& context, const OrderedJson& args,
                          CommandReply reply);
void window_title_command(const CommandContext& context, const OrderedJson& args,
                          CommandReply reply);
void window_internal_toggle_maximize_command(const CommandContext& context, const OrderedJson& args,
                                             CommandReply reply);

// The dialog bodies are listed with the kWindow need, unlike the opener, deep-link and process
// bodies, which need nothing.
void dialog_message_command(const CommandContext& context, const OrderedJson& args,
                            CommandReply reply);
void dialog_open_command(const CommandContext& context, const OrderedJson& args,
                         CommandReply reply);
void dialog_save_command(const CommandContext& context, const OrderedJson& args,
                         CommandReply reply);

// open_url and reveal_item_in_dir have bodies here, while the table lists open_path with a null
// body.
void opener_open_url_command(const CommandContext& context, const OrderedJson& args,
                             CommandReply reply);
void opener_reveal_item_in_dir_command(const CommandContext& context, const OrderedJson& args,
                                       CommandReply reply);

// get_current is the only command of the deep-link area.
void deep_link_get_current_command(const CommandContext& context, const OrderedJson& args,
                                   CommandReply reply);

// exit and restart run on the main loop like the rest and need no window.
void process_exit_command(const CommandContext& context, const OrderedJson& args,
                          CommandReply reply);
void process_restart_command(const CommandContext& context, const OrderedJson& args,
                             CommandReply reply);

}  // namespace quorin::desktop
