// Window state (read only) and web view commands. Positions and sizes are physical pixels.
#include <gtk/gtk.h>

#include "shell/command_args.h"
#include "shell_commands/shell_command_bodies.h"

namespace quorin::desktop {
namespace {

// Commands name their window by `label`; the one window answers to its label or to none. A label
// that is not text is an argument error, not the main window.
Status this_window(const OrderedJson& args, const CommandContext& context) {
  // The result holds either an argument error or an optional label. A missing label counts as this
  // window.
  auto label = context.read(args).optional_text("label");
  if (!label) return pass_error(label);
  // A label that differs from this window's is refused. For example, "settings" asked of the
  // window "main" answers "Window settings not found."
  if (*label && **label != context.window_label) return fail("Window {} not found.", **label);
  return {};
}

// Expands inside a body that has args, context and reply in scope. It returns the argument or
// label error through reply before the body reads any window state.
#define REQUIRE_WINDOW()                                   \
  if (auto window = this_window(args, context); !window) { \
    return reply(pass_error(window));                      \
  }

// GTK's integer scale factor for the window. Logical sizes are multiplied by it to give physical
// pixels, so an 800-wide window at factor 2 answers 1600.
int scale(const CommandContext& context) {
  return gtk_widget_get_scale_factor(GTK_WIDGET(context.window));
}

// Before the window is realized there is no GdkWindow, and every state flag then reads as unset.
GdkWindowState window_state(const CommandContext& context) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(context.window));
  return window != nullptr ? gdk_window_get_state(window) : GdkWindowState(0);
}

OrderedJson point(int x, int y) { return OrderedJson{{"x", x}, {"y", y}}; }
OrderedJson extent(int width, int height) {
  return OrderedJson{{"width", width}, {"height", height}};
}

// A null monitor answers JSON null. The geometry and work area are multiplied by the monitor's own
// factor, not the window's. A monitor at x 1920 with factor 2 therefore reports position x 3840.
OrderedJson monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return OrderedJson();
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int factor = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  OrderedJson out;
  // The model may be null, and the name then becomes JSON null.
  out["name"] = model != nullptr ? OrderedJson(model) : OrderedJson();
  out["position"] = point(geometry.x * factor, geometry.y * factor);
  out["size"] = extent(geometry.width * factor, geometry.height * factor);
  out["workArea"] = {{"position", point(work.x * factor, work.y * factor)},
                     {"size", extent(work.width * factor, work.height * factor)}};
  out["scaleFactor"] = factor;
  return out;
}

GdkDisplay* display_of(const CommandContext& context) {
  return gtk_widget_get_display(GTK_WIDGET(context.window));
}

// The caller computes value before the label is checked, so a refused call has already read the
// window's state.
void answer_flag(const OrderedJson& args, const CommandContext& context, const CommandReply& reply,
                 bool value) {
  REQUIRE_WINDOW();
  reply(OrderedJson(value));
}

}  // namespace

// The shell has one window, so the list holds only this window's label.
void window_get_all_windows_command(const CommandContext& context, const OrderedJson&,
                                    CommandReply reply) {
  reply(OrderedJson::array({std::string(context.window_label)}));
}

void window_scale_factor_command(const CommandContext& context, const OrderedJson& args,
                                 CommandReply reply) {
  REQUIRE_WINDOW();
  // Sent as a double although GTK's factor is an integer, so a factor of 2 answers 2.0.
  reply(OrderedJson(static_cast<double>(scale(context))));
}

void window_inner_position_command(const CommandContext& context, const OrderedJson& args,
                                   CommandReply reply) {
  REQUIRE_WINDOW();
  int x = 0, y = 0;
  // The client area's origin in root coordinates. Without a realized window the answer stays at
  // 0,0.
  if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(context.window)))
    gdk_window_get_origin(window, &x, &y);
  reply(point(x * scale(context), y * scale(context)));
}

void window_outer_position_command(const CommandContext& context, const OrderedJson& args,
                                   CommandReply reply) {
  REQUIRE_WINDOW();
  // Frame extents include the decorations. The rectangle is zero-initialized, so an unrealized
  // window answers 0,0.
  GdkRectangle frame{};
  if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(context.window)))
    gdk_window_get_frame_extents(window, &frame);
  reply(point(frame.x * scale(context), frame.y * scale(context)));
}

void window_inner_size_command(const CommandContext& context, const OrderedJson& args,
                               CommandReply reply) {
  REQUIRE_WINDOW();
  int width = 0, height = 0;
  // The size GTK reports, scaled by the window's factor like every other answer here.
  gtk_window_get_size(context.window, &width, &height);
  reply(extent(width * scale(context), height * scale(context)));
}

void window_outer_size_command(const CommandContext& context, const OrderedJson& args,
                               CommandReply reply) {
  REQUIRE_WINDOW();
  GdkRectangle frame{};
  // The frame's size includes the decorations, so it is at least the inner size once the window is
  // realized; before that it is 0 by 0.
  if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(context.window)))
    gdk_window_get_frame_extents(window, &frame);
  reply(extent(frame.width * scale(context), frame.height * scale(context)));
}

void window_current_monitor_command(const CommandContext& context, const OrderedJson& args,
                                    CommandReply reply) {
  REQUIRE_WINDOW();
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(context.window));
  // An unrealized window has no monitor to look up and answers null.
  reply(monitor_json(window != nullptr
                         ? gdk_display_get_monitor_at_window(display_of(context), window)
                         : nullptr));
}

void window_primary_monitor_command(const CommandContext& context, const OrderedJson& args,
                                    CommandReply reply) {
  REQUIRE_WINDOW();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display_of(context));
  // When the display names no primary monitor, the first one stands in. With no monitors at all,
  // the answer is null.
  if (monitor == nullptr && gdk_display_get_n_monitors(display_of(context)) > 0) {
    monitor = gdk_display_get_monitor(display_of(context), 0);
  }
  reply(monitor_json(monitor));
}

void window_available_monitors_command(const CommandContext& context, const OrderedJson& args,
                                       CommandReply reply) {
  REQUIRE_WINDOW();
  OrderedJson out = OrderedJson::array();
  // One entry per monitor, in GDK's index order, each built by monitor_json.
  for (int i = 0; i < gdk_display_get_n_monitors(display_of(context)); ++i) {
    out.push_back(monitor_json(gdk_display_get_monitor(display_of(context), i)));
  }
  reply(std::move(out));
}

void window_monitor_from_point_command(const CommandContext& context, const OrderedJson& args,
                                       CommandReply reply) {
  REQUIRE_WINDOW();
  const auto read = context.read(args);
  // Both coordinates are required numbers, in physical pixels. When both are bad, the error for x
  // is the one reported.
  const auto x = read.number("x"), y = read.number("y");
  if (!x) return reply(pass_error(x));
  if (!y) return reply(pass_error(y));
  // The monitor whose area holds the point; GDK's own lookup would answer the nearest one.
  GdkDisplay* display = display_of(context);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // Each monitor's rectangle is scaled by its own factor before the test, so physical input is
    // compared with physical bounds. Right and bottom edges are exclusive: with factor 1, x 0 and
    // width 1920, the point x 1920 falls outside.
    const double factor = gdk_monitor_get_scale_factor(monitor);
    if (*x >= area.x * factor && *x < (area.x + area.width) * factor && *y >= area.y * factor &&
        *y < (area.y + area.height) * factor) {
      return reply(monitor_json(monitor));
    }
  }
  // A point that lies outside every monitor answers null.
  reply(OrderedJson());
}

void window_cursor_position_command(const CommandContext& context, const OrderedJson& args,
                                    CommandReply reply) {
  REQUIRE_WINDOW();
  // The position is read from the default seat's pointer in screen coordinates, not relative to
  // the window. With no seat or no pointer, the answer is 0,0.
  GdkSeat* seat = gdk_display_get_default_seat(display_of(context));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
  reply(point(x * scale(context), y * scale(context)));
}

void window_is_fullscreen_command(const CommandContext& context, const OrderedJson& args,
                                  CommandReply reply) {
  // The masked GdkWindowState bit converts to bool at the call, so any nonzero result answers
  // true.
  answer_flag(args, context, reply, window_state(context) & GDK_WINDOW_STATE_FULLSCREEN);
}
void window_is_minimized_command(const CommandContext& context, const OrderedJson& args,
                                 CommandReply reply) {
  answer_flag(args, context, reply, window_state(context) & GDK_WINDOW_STATE_ICONIFIED);
}
void window_is_maximized_command(const CommandContext& context, const OrderedJson& args,
                                 CommandReply reply) {
  answer_flag(args, context, reply, window_state(context) & GDK_WINDOW_STATE_MAXIMIZED);
}
void window_is_focused_command(const CommandContext& context, const OrderedJson& args,
                               CommandReply reply) {
  answer_flag(args, context, reply, gtk_window_has_toplevel_focus(context.window));
}
void window_is_decorated_command(const CommandContext& context, const OrderedJson& args,
                                 CommandReply reply) {
  answer_flag(args, context, reply, gtk_window_get_decorated(context.window));
}
void window_is_resizable_command(const CommandContext& context, const OrderedJson& args,
                                 CommandReply reply) {
  answer_flag(args, context, reply, gtk_window_get_resizable(context.window));
}
void window_is_maximizable_command(const CommandContext& context, const OrderedJson& args,
                                   CommandReply reply) {
  answer_flag(args, context, reply, gtk_window_get_resizable(context.window));  // GTK ties the two
}
void window_is_minimizable_command(const CommandContext& context, const OrderedJson& args,
                                   CommandReply reply) {
  answer_flag(args, context, reply, true);  // GTK windows can always be iconified
}
void window_is_closable_command(const CommandContext& context, const OrderedJson& args,
                                CommandReply reply) {
  answer_flag(args, context, reply, gtk_window_get_deletable(context.window));
}
void window_is_visible_command(const CommandContext& context, const OrderedJson& args,
                               CommandReply reply) {
  answer_flag(args, context, reply, gtk_widget_get_visible(GTK_WIDGET(context.window)));
}
void window_is_enabled_command(const CommandContext& context, const OrderedJson& args,
                               CommandReply reply) {
  answer_flag(args, context, reply, gtk_widget_get_sensitive(GTK_WIDGET(context.window)));
}
void window_is_always_on_top_command(const CommandContext& context, const OrderedJson& args,
                                     CommandReply reply) {
  answer_flag(args, context, reply, window_state(context) & GDK_WINDOW_STATE_ABOVE);
}
void window_is_always_on_bottom_command(const CommandContext& context, const OrderedJson& args,
                                        CommandReply reply) {
  answer_flag(args, context, reply, window_state(context) & GDK_WINDOW_STATE_BELOW);
}
void window_is_visible_on_all_workspaces_command(const CommandContext& context,
                                                 const OrderedJson& args, CommandReply reply) {
  answer_flag(args, context, reply, window_state(context) & GDK_WINDOW_STATE_STICKY);
}

void window_theme_command(const CommandContext& context, const OrderedJson& args,
                          CommandReply reply) {
  REQUIRE_WINDOW();
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(context.window));
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  // Dark when the application prefers a dark theme, or when the theme name ends in "-dark" as
  // "Adwaita-dark" does. "Adwaita" with no preference answers light.
  const bool dark = prefer_dark || (theme != nullptr && g_str_has_suffix(theme, "-dark"));
  // g_object_get hands back its own copy of the string, so it is freed here.
  g_free(theme);
  reply(OrderedJson(dark ? "dark" : "light"));
}

void window_title_command(const CommandContext& context, const OrderedJson& args,
                          CommandReply reply) {
  REQUIRE_WINDOW();
  const char* title = gtk_window_get_title(context.window);
  // An unset title answers an empty string rather than null.
  reply(OrderedJson(title != nullptr ? title : ""));
}

void window_internal_toggle_maximize_command(const CommandContext& context, const OrderedJson& args,
                                             CommandReply reply) {
  REQUIRE_WINDOW();
  // A window that cannot be resized is left as it is, and the call still answers null.
  if (gtk_window_get_resizable(context.window)) {
    if (gtk_window_is_maximized(context.window)) {
      gtk_window_unmaximize(context.window);
    } else {
      gtk_window_maximize(context.window);
    }
  }
  reply(OrderedJson());
}

void webview_get_all_webviews_command(const CommandContext& context, const OrderedJson&,
                                      CommandReply reply) {
  // The one web view carries its window's label both as its own label and as windowLabel.
  reply(OrderedJson::array(
      {{{"label", context.window_label}, {"windowLabel", context.window_label}}}));
}

void webview_webview_position_command(const CommandContext& context, const OrderedJson& args,
                                      CommandReply reply) {
  REQUIRE_WINDOW();
  int x = 0, y = 0;
  // The view's top-left corner translated into the window's coordinates, which gives its offset
  // inside the window.
  gtk_widget_translate_coordinates(GTK_WIDGET(context.view), GTK_WIDGET(context.window), 0, 0, &x,
                                   &y);
  reply(point(x * scale(context), y * scale(context)));
}

void webview_webview_size_command(const CommandContext& context, const OrderedJson& args,
                                  CommandReply reply) {
  REQUIRE_WINDOW();
  // The allocated size is scaled by the window's factor, like the window sizes.
  reply(extent(gtk_widget_get_allocated_width(GTK_WIDGET(context.view)) * scale(context),
               gtk_widget_get_allocated_height(GTK_WIDGET(context.view)) * scale(context)));
}

void webview_internal_toggle_devtools_command(const CommandContext& context,
                                              const OrderedJson& args, CommandReply reply) {
  REQUIRE_WINDOW();
  WebKitSettings* settings = webkit_web_view_get_settings(context.view);
  // Developer extras are switched on first, because the inspector does not open without them.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(context.view);
  // An inspector that has its own web view counts as open and is closed; otherwise it is shown, so
  // repeated calls alternate.
  if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  reply(OrderedJson());
}

}  // namespace quorin::desktop
