/*
 * Puts a decoded RGBA picture on the desktop clipboard through GTK. copy_image_from_path decodes a
 * file and passes the image to write_clipboard_image. That function checks for the main thread, a
 * display and a clipboard, then wraps the pixels in a pixbuf with pixbuf_for, which hands the
 * buffer over without copying it. It offers every image target GTK can write and leaves the pixbuf
 * with the clipboard. From then on give_pixbuf answers each paste request from that pixbuf, and
 * drop_pixbuf releases it when the clipboard lets go.
 */
#include "clipboard/clipboard.h"

#include <gtk/gtk.h>

#include "native_window/native_windows.h"

namespace quorin {
namespace {

// Runs once per paste request; GTK encodes the registered pixbuf into whichever image target the
// requester asked for.
void give_pixbuf(GtkClipboard*, GtkSelectionData* selection, guint, gpointer pixbuf) {
  gtk_selection_data_set_pixbuf(selection, GDK_PIXBUF(pixbuf));
}

void drop_pixbuf(GtkClipboard*, gpointer pixbuf) { g_object_unref(pixbuf); }

}  // namespace

GdkPixbuf* pixbuf_for(RgbaImage image) {
  // The pixels go to the heap so they outlive the by-value image; the GBytes frees the vector
  // through the lambda when its last reference goes.
  auto* pixels = new std::vector<uint8_t>(std::move(image.pixels));
  GBytes* bytes = g_bytes_new_with_free_func(
      pixels->data(), pixels->size(),
      [](gpointer data) { delete static_cast<std::vector<uint8_t>*>(data); }, pixels);
  // Alpha on, 8 bits per sample and a row stride of width * 4 match tightly packed RGBA; a
  // 37-pixel-wide image gives 148 bytes per row.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  // The pixbuf holds its own reference to the bytes, so the pixels stay alive exactly as long as
  // the pixbuf does.
  g_bytes_unref(bytes);
  return pixbuf;
}

Status write_clipboard_image(RgbaImage image) {
  if (!on_main_thread()) {
    return fail("Could not access clipboard: the clipboard can only be used from the main thread");
  }
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("Could not access clipboard: no display is open");
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return fail("Could not access clipboard: the display has no clipboard");

  GdkPixbuf* pixbuf = pixbuf_for(std::move(image));
  if (pixbuf == nullptr) {
    return fail("Could not copy image to clipboard: the image could not be handed to GTK");
  }
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  // Info 0 and writable TRUE restrict the list to formats GTK can encode, which is what a
  // clipboard owner must produce.
  gtk_target_list_add_image_targets(list, 0, TRUE);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  // The clipboard owns the pixbuf from here: drop_pixbuf releases it when another owner takes
  // the clipboard (or at once, when this call fails).
  const gboolean owned =
      gtk_clipboard_set_with_data(clipboard, targets, count, give_pixbuf, drop_pixbuf, pixbuf);
  gtk_target_table_free(targets, count);
  if (!owned) {
    g_object_unref(pixbuf);
    return fail("Could not copy image to clipboard: the display did not hand over the clipboard");
  }
  // A clipboard manager, where one runs, keeps the picture after the application quits.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

Status copy_image_from_path(const std::string& path) {
  auto image = decode_rgba_image(path);
  // A decoding failure returns before any clipboard call, so the clipboard keeps its previous
  // contents.
  if (!image) return pass_error(image);
  return write_clipboard_image(std::move(*image));
}

}  // namespace quorin
