#pragma once
// Copying a memory object's picture to the desktop's clipboard (GtkClipboard, as a GdkPixbuf that
// GTK offers in every image format it can write). Main thread only, like all of GTK.

#include <string>

#include "image_decoding/rgba_image.h"
#include "core/result.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace quorin {

// Decodes the file (see image_decoding/rgba_image.h) and puts the picture on the clipboard. On any failure
// before the write itself, the clipboard is left as it was.
Status copy_image_from_path(const std::string& path);

// "Could not access clipboard: {}" when there is no clipboard to write to, "Could not copy image
// to clipboard: {}" when the write fails.
Status write_clipboard_image(RgbaImage image);

// A new pixbuf (the caller's reference) that owns the image's pixels, without copying them.
GdkPixbuf* pixbuf_for(RgbaImage image);

}  // namespace quorin
