// Test fixtures: a line of text rendered to a PNG, so tests make their own images.

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <memory>

#include "vision_bridge.h"

namespace {

// These deleters let unique_ptr free each Cairo, Pango and GLib object on every early return, in
// reverse order of creation, so the layout goes before the context and the context before the
// surface.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDeleter {
  void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};
struct FontDeleter {
  void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};
struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};

// Returns VN_OK once the PNG is written; bad arguments or any failing Cairo step give
// VN_ERROR_TEST_HELPER.
int32_t render_text_png(const char* text, int32_t width, int32_t height, const char* out_path) {
  if (text == nullptr || out_path == nullptr || width <= 0 || height <= 0) {
    return VN_ERROR_TEST_HELPER;
  }
  // RGB24 has no alpha channel, so the image written is opaque.
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return VN_ERROR_TEST_HELPER;
  std::unique_ptr<cairo_t, CairoDeleter> cairo(cairo_create(surface.get()));
  if (cairo_status(cairo.get()) != CAIRO_STATUS_SUCCESS) return VN_ERROR_TEST_HELPER;

  // White background first, so the text drawn in black afterwards has full contrast.
  cairo_set_source_rgb(cairo.get(), 1.0, 1.0, 1.0);
  cairo_paint(cairo.get());

  std::unique_ptr<PangoLayout, GObjectDeleter> layout(pango_cairo_create_layout(cairo.get()));
  std::unique_ptr<PangoFontDescription, FontDeleter> font(
      pango_font_description_from_string("Sans Bold"));
  if (!layout || !font) return VN_ERROR_TEST_HELPER;
  // The font's absolute size is 40% of the image height in device units; a height of 100 gives
  // 40-pixel text.
  pango_font_description_set_absolute_size(font.get(), height * 0.4 * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font.get());
  // Pango insists on valid UTF-8.
  std::unique_ptr<gchar, GFreeDeleter> valid(g_utf8_make_valid(text, -1));
  pango_layout_set_text(layout.get(), valid.get(), -1);

  int text_width = 0, text_height = 0;
  pango_layout_get_pixel_size(layout.get(), &text_width, &text_height);
  cairo_set_source_rgb(cairo.get(), 0.0, 0.0, 0.0);
  // Centres the text's pixel box: width 200 and text 120 wide puts it at x 40; text wider than the
  // image gets a negative offset and is clipped.
  cairo_move_to(cairo.get(), (width - text_width) * 0.5, (height - text_height) * 0.5);
  pango_cairo_show_layout(cairo.get(), layout.get());
  cairo_surface_flush(surface.get());
  // A Cairo context keeps its first error, so this one check covers all the drawing calls above.
  if (cairo_status(cairo.get()) != CAIRO_STATUS_SUCCESS) return VN_ERROR_TEST_HELPER;

  if (cairo_surface_write_to_png(surface.get(), out_path) != CAIRO_STATUS_SUCCESS) {
    return VN_ERROR_TEST_HELPER;
  }
  return VN_OK;
}

}  // namespace

extern "C" int32_t vn_test_helper_render_text_png(const char* text, int32_t width, int32_t height,
                                                  const char* out_path) {
  // No exception may cross the C boundary, so any exception becomes the error code.
  try {
    return render_text_png(text, width, height, out_path);
  } catch (...) {
    return VN_ERROR_TEST_HELPER;
  }
}
