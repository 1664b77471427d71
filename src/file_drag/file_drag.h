#pragma once
// Dragging files out of the window into other applications: a GTK drag from the window's content
// widget offering the files as text/uri-list, for copying only. Main thread only.

#include <gtk/gtk.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "shell/app_handle.h"

namespace quorin {

// Content-widget coordinates, y downwards.
struct DragPoint {
  double x = 0;
  double y = 0;
};

struct DragFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const DragFrame&) const = default;
};

struct PixbufUnref {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// One dragged file: its file URI, its 72 x 72 frame and its thumbnail (none when the file does not
// load as an image).
struct DraggingItem {
  std::string uri;
  DragFrame frame;
  PixbufPtr image;
};

// The item for the path at `index` in the drag's list. The first item is centred on the point;
// each further one moves 4 pixels right and 4 down, up to 32 (the ninth and every later item
// share the ninth's frame).
DraggingItem dragging_item_for_path(const std::string& path, size_t index, DragPoint point);

// Starts the drag of files that are known to exist, at the pointer's current position over the
// window "main". Each failure starts nothing and leaves the active drag source alone:
// "File drag must be started from the main thread.", then the window's messages (see
// native_windows.h), "Could not read the pointer position over the window content view.",
// "Could not create native drag event.", "No local files are available to drag.".
Status start_file_drag(const AppHandle& app, std::span<const std::string> paths);

}  // namespace quorin
