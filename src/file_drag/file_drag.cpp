#include "file_drag/file_drag.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/text.h"
#include "file_drag/file_drag_source.h"
#include "native_window/native_windows.h"

namespace quorin {
namespace {

constexpr double kItemSide = 72;
constexpr double kItemStep = 4;
constexpr size_t kLastStep = 8;

// Thumbnails are only made of files whose header promises a picture of sane size: the loaders
// decode the whole picture before scaling it.
constexpr long long kMaxThumbnailSourcePixels = 64LL * 1024 * 1024;

PixbufPtr thumbnail(const std::string& path) {
  gint width = 0, height = 0;
  if (gdk_pixbuf_get_file_info(path.c_str(), &width, &height) == nullptr) return nullptr;
  if (width <= 0 || height <= 0 ||
      static_cast<long long>(width) * height > kMaxThumbnailSourcePixels) {
    return nullptr;
  }
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(path.c_str(), static_cast<int>(kItemSide),
                                                        static_cast<int>(kItemSide), FALSE, &error);
  g_clear_error(&error);
  return PixbufPtr(pixbuf);
}

// The file URI names the path's own bytes (percent-encoded where they are not UTF-8), so the
// drop target finds the very file.
std::string file_uri(const std::string& path) {
  std::error_code ignored;
  const auto absolute = std::filesystem::absolute(path, ignored);
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
  if (uri == nullptr) return "file://" + lossy_utf8(absolute.string());
  std::string text = uri;
  g_free(uri);
  return text;
}

void draw_plain_frame(cairo_t* cr, double x, double y) {
  cairo_rectangle(cr, x + 0.5, y + 0.5, kItemSide - 1, kItemSide - 1);
  cairo_set_source_rgba(cr, 0.93, 0.93, 0.93, 0.9);
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 0.45, 0.45, 0.45, 1);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

// One icon of every item's frame, the first on top, with the pointer at the first one's centre.
cairo_surface_t* drag_icon(std::span<const DraggingItem> items, DragPoint point) {
  double left = items[0].frame.x, top = items[0].frame.y;
  double right = left + kItemSide, bottom = top + kItemSide;
  for (const auto& item : items) {
    left = std::min(left, item.frame.x);
    top = std::min(top, item.frame.y);
    right = std::max(right, item.frame.x + item.frame.width);
    bottom = std::max(bottom, item.frame.y + item.frame.height);
  }
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(right - left)),
                                 static_cast<int>(std::ceil(bottom - top)));
  cairo_t* cr = cairo_create(surface);
  for (auto item = items.rbegin(); item != items.rend(); ++item) {
    const double x = item->frame.x - left, y = item->frame.y - top;
    if (item->image) {
      gdk_cairo_set_source_pixbuf(cr, item->image.get(), x, y);
      cairo_paint(cr);
    } else {
      draw_plain_frame(cr, x, y);
    }
  }
  cairo_destroy(cr);
  // GTK takes the surface's device offset as the icon's hot spot.
  cairo_surface_set_device_offset(surface, -(point.x - left), -(point.y - top));
  return surface;
}

struct EventFree {
  void operator()(GdkEvent* event) const { gdk_event_free(event); }
};

}  // namespace

DraggingItem dragging_item_for_path(const std::string& path, size_t index, DragPoint point) {
  const double offset = kItemStep * static_cast<double>(std::min(index, kLastStep));
  DraggingItem item;
  item.uri = file_uri(path);
  item.frame = {point.x - kItemSide / 2 + offset, point.y - kItemSide / 2 + offset, kItemSide,
                kItemSide};
  item.image = thumbnail(path);
  return item;
}

Status start_file_drag(const AppHandle& app, std::span<const std::string> paths) {
  if (!on_main_thread()) return fail("File drag must be started from the main thread.");
  auto main = reach_main_window(app);
  if (!main) return pass_error(main);

  // The pointer's current position, not that of a queued event.
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(main->native));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  constexpr const char* kNoPointer =
      "Could not read the pointer position over the window content view.";
  if (pointer == nullptr) return fail(kNoPointer);
  constexpr const char* kNoGrab =
      "Could not start the file drag: the pointer could not be grabbed.";
  gint window_x = 0, window_y = 0;
  gdk_window_get_device_position(main->native, pointer, &window_x, &window_y, nullptr);
  gint content_x = 0, content_y = 0;
  if (!gtk_widget_translate_coordinates(GTK_WIDGET(main->window), main->content, window_x, window_y,
                                        &content_x, &content_y)) {
    return fail(kNoPointer);
  }
  const DragPoint point{static_cast<double>(content_x), static_cast<double>(content_y)};

  // A left-button drag motion at the unconverted window position starts the drag.
  std::unique_ptr<GdkEvent, EventFree> event(gdk_event_new(GDK_MOTION_NOTIFY));
  if (!event) return fail("Could not create native drag event.");
  event->motion.window = GDK_WINDOW(g_object_ref(main->native));
  event->motion.send_event = TRUE;
  event->motion.time = GDK_CURRENT_TIME;
  event->motion.x = window_x;
  event->motion.y = window_y;
  event->motion.state = GDK_BUTTON1_MASK;
  gdk_window_get_root_coords(main->native, window_x, window_y, &window_x, &window_y);
  event->motion.x_root = window_x;
  event->motion.y_root = window_y;
  gdk_event_set_device(event.get(), pointer);

  std::vector<DraggingItem> items;
  for (size_t index = 0; index < paths.size(); ++index) {
    items.push_back(dragging_item_for_path(paths[index], index, point));
  }
  if (items.empty()) return fail("No local files are available to drag.");

  // The drag needs the pointer. While this process holds it (a drag of its own runs), no other
  // client can hold it and the drag's grab succeeds. Otherwise a trial grab finds out whether
  // another client holds it before the earlier drag's source is touched.
  if (!gdk_display_device_is_grabbed(gdk_seat_get_display(seat), pointer)) {
    if (gdk_seat_grab(seat, main->native, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr,
                      event.get(), nullptr, nullptr) != GDK_GRAB_SUCCESS) {
      return fail(kNoGrab);
    }
    gdk_seat_ungrab(seat);
  }

  std::vector<std::string> uris;
  for (const auto& item : items) uris.push_back(item.uri);
  QuorinFileDragSource* source = file_drag_source_new(std::move(uris));
  // The slot releases the earlier source first, which cancels its drag should it still run, so
  // the new drag's pointer grab is not undone by the old one's end.
  set_active_drag_source(source);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  GdkDragContext* context = gtk_drag_begin_with_coordinates(main->content, targets,
                                                            file_drag_source_operation_mask(source),
                                                            1, event.get(), content_x, content_y);
  gtk_target_list_unref(targets);
  if (context == nullptr) {
    // Only when another client took the pointer between the trial and the drag's own grab.
    set_active_drag_source(nullptr);
    return fail(kNoGrab);
  }
  file_drag_source_attach(source, main->content, context);

  cairo_surface_t* icon = drag_icon(items, point);
  gtk_drag_set_icon_surface(context, icon);
  cairo_surface_destroy(icon);
  return {};
}

}  // namespace quorin
