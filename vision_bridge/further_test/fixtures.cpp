/*
 * Draws the further requests' test images with cairo and pango, or reshapes an existing image with
 * leptonica, and writes each result as a PNG whose path is returned so one call can feed the next.
 * Canvas owns a cairo RGB surface and its context: it paints a background, places pango text, and
 * flushes the drawing before writing. PixOwner destroys a leptonica image when it leaves scope.
 * translated and warped read their source as 8-bit grey, so their outputs are grey whatever the
 * input was. A failed read or write shows up as a gtest failure, not as a return value.
 */
#include "fixtures.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <pango/pangocairo.h>

#include <fstream>
#include <memory>

namespace quorin::vision_bridge::further_testing {
namespace {

struct PixOwner {
  Pix* pix = nullptr;
  explicit PixOwner(Pix* p) : pix(p) {}
  ~PixOwner() { pixDestroy(&pix); }
};

struct Canvas {
  cairo_surface_t* surface;
  cairo_t* cairo;
  // RGB24 has no alpha channel, so every pixel written is opaque.
  Canvas(int width, int height)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)),
        cairo(cairo_create(surface)) {}
  ~Canvas() {
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
  }
  void fill(double grey) {
    cairo_set_source_rgb(cairo, grey, grey, grey);
    cairo_paint(cairo);
  }
  // Text in bold sans of `size` px with its top-left corner at (x, y).
  void text(const std::string& text, double x, double y, double size) {
    PangoLayout* layout = pango_cairo_create_layout(cairo);
    PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
    // Absolute size is given in Pango units, so the pixel size is multiplied by PANGO_SCALE.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_move_to(cairo, x, y);
    pango_cairo_show_layout(cairo, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
  }
  std::filesystem::path write(const std::filesystem::path& path) {
    // Flushing first ensures all drawing has reached the surface's pixels before they are encoded.
    cairo_surface_flush(surface);
    EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    return path;
  }
};

Pix* read_grey(const std::filesystem::path& path) {
  Pix* pix = pixRead(path.c_str());
  EXPECT_NE(pix, nullptr) << path;
  // Converts to 8-bit grey. The original is destroyed, and the caller owns the grey copy.
  Pix* grey = pixConvertTo8(pix, 0);
  pixDestroy(&pix);
  return grey;
}

std::filesystem::path write_png(Pix* pix, const std::filesystem::path& path) {
  EXPECT_EQ(pixWrite(path.c_str(), pix, IFF_PNG), 0);
  return path;
}

}  // namespace

std::filesystem::path render_lines(const std::filesystem::path& path,
                                   const std::vector<std::string>& lines, int width,
                                   int line_height) {
  Canvas canvas(width, line_height * static_cast<int>(lines.size()));
  canvas.fill(1.0);
  cairo_set_source_rgb(canvas.cairo, 0, 0, 0);
  for (size_t i = 0; i < lines.size(); ++i) {
    // With the default 120 px lines, line i starts at y = 30 + 120i with 48 px text, indented 72
    // px on a 900 px width.
    canvas.text(lines[i], width * 0.08, line_height * (i + 0.25), line_height * 0.4);
  }
  return canvas.write(path);
}

std::filesystem::path blank_image(const std::filesystem::path& path, int width, int height) {
  Canvas canvas(width, height);
  canvas.fill(0.6);
  return canvas.write(path);
}

std::filesystem::path bright_disc(const std::filesystem::path& path, int width, int height, int cx,
                                  int cy, int radius) {
  Canvas canvas(width, height);
  canvas.fill(0.25);
  cairo_set_source_rgb(canvas.cairo, 1, 1, 1);
  cairo_arc(canvas.cairo, cx, cy, radius, 0, 2 * G_PI);
  cairo_fill(canvas.cairo);
  return canvas.write(path);
}

std::filesystem::path scene(const std::filesystem::path& path, int scale) {
  Canvas canvas(640 * scale, 480 * scale);
  canvas.fill(1.0);
  cairo_t* c = canvas.cairo;
  // Everything after this is drawn in 640 × 480 units and enlarged by scale.
  cairo_scale(c, scale, scale);
  const double greys[] = {0.1, 0.35, 0.55, 0.2, 0.7, 0.45};
  for (int i = 0; i < 12; ++i) {
    // Colours cycle through the greys with three offsets, so neighbouring shapes differ. Rectangle
    // 1 lands at (127, 86) and is 43 × 49 units.
    cairo_set_source_rgb(c, greys[i % 6], greys[(i + 2) % 6], greys[(i + 4) % 6]);
    cairo_rectangle(c, 30 + (i * 97) % 560, 25 + (i * 61) % 400, 30 + (i * 13) % 50,
                    20 + (i * 29) % 45);
    cairo_fill(c);
  }
  for (int i = 0; i < 6; ++i) {
    cairo_set_source_rgb(c, greys[(i + 1) % 6], greys[i % 6], greys[(i + 3) % 6]);
    // Discs step 95 units to the right and cycle through rows at y 120, 240 and 360, with radii
    // from 18 to 33.
    cairo_arc(c, 80 + i * 95, 120 + (i % 3) * 120, 18 + i * 3, 0, 2 * G_PI);
    cairo_fill(c);
  }
  cairo_set_source_rgb(c, 0, 0, 0);
  canvas.text("Quarterly report 2024", 60, 200, 30);
  canvas.text("Invoice 7731 / paid", 300, 300, 26);
  canvas.text("Meeting at 10:45", 120, 400, 28);
  return canvas.write(path);
}

std::filesystem::path translated(const std::filesystem::path& source,
                                 const std::filesystem::path& path, int dx, int dy) {
  PixOwner grey(read_grey(source));
  // A null destination makes pixTranslate return a new image, and the vacated pixels are filled
  // white.
  PixOwner moved(pixTranslate(nullptr, grey.pix, dx, dy, L_BRING_IN_WHITE));
  return write_png(moved.pix, path);
}

std::filesystem::path warped(const std::filesystem::path& source, const std::filesystem::path& path,
                             const std::vector<PointPair>& pairs) {
  PixOwner grey(read_grey(source));
  Pta* target = ptaCreate(4);
  Pta* from = ptaCreate(4);
  for (const PointPair& pair : pairs) {
    ptaAddPt(target, pair.target_x, pair.target_y);
    ptaAddPt(from, pair.source_x, pair.source_y);
  }
  // Target points go in as destination and source points as source, so each target pixel shows the
  // matching source value; 255 fills uncovered areas white.
  PixOwner result(pixProjectivePtaGray(grey.pix, target, from, 255));
  ptaDestroy(&target);
  ptaDestroy(&from);
  return write_png(result.pix, path);
}

std::filesystem::path write_file(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

}  // namespace quorin::vision_bridge::further_testing
