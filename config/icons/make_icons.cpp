// Draws the application icon and writes the package's icon files, the raw 32 x 32 RGBA window
// icon and a C++ source that embeds the window icon and the .icns file.
//
// Usage: quorin-make-icons <output dir>
// The artwork is drawn here, so the repository carries no binary icon files.

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A rounded indigo tile with a white ring and a short tail: a "Q" seen as a lens.
cairo_surface_t* draw_icon(int size) {
  // Cairo's ARGB32 format holds premultiplied pixels in native-endian 32-bit words; the caller
  // owns the returned surface and must destroy it.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const double s = size;
  // For size 32: the radius is 7.04 and the inset is 1.28, so the tile spans 1.28 to 30.72 on each
  // axis and the corner pixels stay uncovered.
  const double radius = s * 0.22;
  const double inset = s * 0.04;
  const double x0 = inset, y0 = inset, x1 = s - inset, y1 = s - inset;
  cairo_new_sub_path(cr);
  // Four quarter arcs, clockwise from the top-right corner, trace the rounded rectangle; cairo
  // joins each arc to the end of the previous one with a straight edge.
  cairo_arc(cr, x1 - radius, y0 + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x0 + radius, y0 + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, s, s);
  cairo_pattern_add_color_stop_rgb(gradient, 0, 0.36, 0.33, 0.93);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0.16, 0.12, 0.55);
  cairo_set_source(cr, gradient);
  cairo_fill(cr);
  cairo_pattern_destroy(gradient);

  cairo_set_source_rgb(cr, 1, 1, 1);
  // The stroke width and ring radius scale with size: at 32 pixels the ring has radius 7.68 and a
  // 3.2-pixel stroke centred at (15.04, 15.04).
  cairo_set_line_width(cr, s * 0.1);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_arc(cr, s * 0.47, s * 0.47, s * 0.24, 0, 2 * M_PI);
  cairo_stroke(cr);
  // The previous stroke cleared the path, so the tail is a separate segment and is not joined to
  // the ring.
  cairo_move_to(cr, s * 0.62, s * 0.62);
  cairo_line_to(cr, s * 0.76, s * 0.76);
  cairo_stroke(cr);

  cairo_destroy(cr);
  // Flushing completes pending drawing before rgba_of reads the pixel data directly.
  cairo_surface_flush(surface);
  return surface;
}

// Write callback for cairo's PNG stream: each chunk is appended to the Bytes vector passed as the
// closure, and it never reports an error.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<Bytes*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

Bytes png_of(int size) {
  cairo_surface_t* surface = draw_icon(size);
  Bytes png;
  cairo_surface_write_to_png_stream(surface, append_bytes, &png);
  cairo_surface_destroy(surface);
  return png;
}

// Straight (not premultiplied) RGBA, row by row.
Bytes rgba_of(int size) {
  cairo_surface_t* surface = draw_icon(size);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // The stride may exceed size * 4, so each row is located by the stride rather than by the width.
  const int stride = cairo_image_surface_get_stride(surface);
  Bytes rgba;
  rgba.reserve(static_cast<size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      uint32_t pixel;
      // memcpy reads the native-endian word, so alpha is the top byte on either byte order.
      std::memcpy(&pixel, data + y * stride + x * 4, 4);
      const unsigned a = pixel >> 24;
      // Undoes premultiplication with rounding to nearest: with a = 128 and a stored channel of
      // 64, (64 * 255 + 64) / 128 gives 128. Fully transparent pixels become 0.
      auto unpremultiply = [a](unsigned c) { return a == 0 ? 0u : (c * 255 + a / 2) / a; };
      rgba.push_back(static_cast<unsigned char>(unpremultiply((pixel >> 16) & 0xff)));
      rgba.push_back(static_cast<unsigned char>(unpremultiply((pixel >> 8) & 0xff)));
      rgba.push_back(static_cast<unsigned char>(unpremultiply(pixel & 0xff)));
      rgba.push_back(static_cast<unsigned char>(a));
    }
  }
  cairo_surface_destroy(surface);
  return rgba;
}

// ICNS lengths are big-endian and ICO fields are little-endian, so both byte orders are written.
void put_be32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(v >> shift));
}
void put_le16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void put_le32(Bytes& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// Apple icon image: PNG-encoded elements, one per size.
Bytes icns() {
  // Each type code names the pixel size of its PNG; ic13 and ic08 both carry 256-pixel images.
  const std::pair<const char*, int> elements[] = {{"ic11", 32},  {"ic12", 64},  {"ic07", 128},
                                                  {"ic13", 256}, {"ic08", 256}, {"ic09", 512}};
  Bytes body;
  for (const auto& [type, size] : elements) {
    const Bytes png = png_of(size);
    body.insert(body.end(), type, type + 4);
    // An element's length counts its own 8-byte header (type plus length) as well as the PNG.
    put_be32(body, static_cast<uint32_t>(png.size() + 8));
    body.insert(body.end(), png.begin(), png.end());
  }
  Bytes out = {'i', 'c', 'n', 's'};
  // The file length likewise counts the 8-byte header; this is the value the test reads back from
  // bytes 4 to 7.
  put_be32(out, static_cast<uint32_t>(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Windows icon: a directory of PNG-encoded images.
Bytes ico() {
  const int sizes[] = {16, 32, 48, 256};
  std::vector<Bytes> images;
  for (int size : sizes) images.push_back(png_of(size));
  Bytes out;
  // ICO header: a reserved 0, type 1 for icon, then the image count.
  put_le16(out, 0);
  put_le16(out, 1);
  put_le16(out, static_cast<uint16_t>(images.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per image: 6 + 16 * 4 = 70 for
  // the four sizes.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    // A width or height byte of 0 stands for 256, which does not fit in one byte.
    out.push_back(static_cast<unsigned char>(sizes[i] >= 256 ? 0 : sizes[i]));
    out.push_back(static_cast<unsigned char>(sizes[i] >= 256 ? 0 : sizes[i]));
    // Palette count and reserved byte are zero; planes and bit depth follow.
    out.push_back(0);
    out.push_back(0);
    put_le16(out, 1);
    put_le16(out, 32);
    put_le32(out, static_cast<uint32_t>(images[i].size()));
    // Each entry points at its image, and the offset advances by that image's size, so the images
    // must be appended below in the same order.
    put_le32(out, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

bool write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open or to write converts to false; truncation replaces any earlier
  // file.
  return static_cast<bool>(out);
}

// Emits a C++ array definition with 20 values per line; the trailing comma after the last value is
// allowed in an initializer.
void append_array(std::string& out, const char* name, const Bytes& bytes) {
  // extern gives the const array external linkage, which namespace-scope const objects otherwise
  // lack, so the declarations in app_icons.h resolve to it.
  out += "extern const unsigned char ";
  out += name;
  out += "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out += "\n   ";
    out += ' ';
    out += std::to_string(bytes[i]);
    out += ',';
  }
  out += "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output dir>\n", argv[0]);
    // A wrong argument count returns 2, distinct from the 1 returned when writing fails.
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // This overload throws if the folders cannot be made.
  std::filesystem::create_directories(dir / "icons");
  const Bytes window_icon = rgba_of(32);
  // Built once and used both for icon.icns and for the embedded array, so the embedded size
  // matches the file.
  const Bytes app_icon = icns();

  std::string source =
      "// Generated by quorin-make-icons.\n#include <cstddef>\n\n#include "
      "\"quorin/app_icons.h\"\n\nnamespace quorin::app_icons {\n\n";
  append_array(source, "kWindowIconRgba", window_icon);
  append_array(source, "kAppIconIcns", app_icon);
  // The size is emitted separately because the header declares kAppIconIcns without a bound.
  source += "extern const size_t kAppIconIcnsSize = " + std::to_string(app_icon.size()) +
            ";\n\n}  // namespace quorin::app_icons\n";

  // The && chain stops at the first write that fails, leaving the later files unwritten; each
  // png_of call draws its surface afresh.
  const bool ok = write_file(dir / "icons/32x32.png", png_of(32)) &&
                  write_file(dir / "icons/128x128.png", png_of(128)) &&
                  write_file(dir / "icons/128x128@2x.png", png_of(256)) &&
                  write_file(dir / "icons/icon.icns", app_icon) &&
                  write_file(dir / "icons/icon.ico", ico()) &&
                  write_file(dir / "icons/window_icon.rgba", window_icon) &&
                  write_file(dir / "app_icons.cpp", Bytes(source.begin(), source.end()));
  if (!ok) {
    std::fprintf(stderr, "could not write the icons to %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
