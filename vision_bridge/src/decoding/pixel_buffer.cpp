/*
 * Copies a caller's RGBA or BGRA pixel buffer into a new 8-bit grey image, setting `error` to a
 * message for each description it rejects.
 */
#include "decoding/image_loading.h"

namespace quorin::vision_bridge {

PixPtr load_pixel_buffer(const VNPixelBufferRaw* buffer, std::string& error) {
  if (buffer == nullptr) {
    error = "pixel buffer is NULL";
    return nullptr;
  }
  if (buffer->base_address == nullptr) {
    error = "pixel buffer has no base address";
    return nullptr;
  }
  // Positions of red and blue within each four-byte pixel; green is always byte 1, and byte 3 is
  // never read.
  int red = 0, blue = 2;
  if (buffer->pixel_format == VNPixelFormatRawBGRA32) {
    red = 2;
    blue = 0;
  } else if (buffer->pixel_format != VNPixelFormatRawRGBA32) {
    error = "unsupported pixel format";
    return nullptr;
  }
  if (!decoded_size_allowed(buffer->width, buffer->height)) {
    error = "unsupported pixel buffer size";
    return nullptr;
  }
  // Rows may be padded beyond four bytes per pixel, but never shorter.
  if (buffer->bytes_per_row < buffer->width * 4) {
    error = "bytes per row is smaller than the row";
    return nullptr;
  }

  const auto width = static_cast<int>(buffer->width);
  const auto height = static_cast<int>(buffer->height);
  PixPtr grey(pixCreate(width, height, 8));
  if (!grey) {
    error = "out of memory";
    return nullptr;
  }
  const auto* base = static_cast<const uint8_t*>(buffer->base_address);
  l_uint32* out = pixGetData(grey.get());
  l_int32 words_per_line = pixGetWpl(grey.get());
  for (int row = 0; row < height; ++row) {
    // Each row starts bytes_per_row after the previous one, so any padding is skipped.
    const uint8_t* in = base + row * buffer->bytes_per_row;
    l_uint32* line = out + static_cast<ptrdiff_t>(row) * words_per_line;
    for (int column = 0; column < width; ++column, in += 4) {
      // Integer luminance with weights summing to 256, plus 128 to round before the shift: white
      // gives (256 * 255 + 128) >> 8 = 255.
      SET_DATA_BYTE(line, column, (77 * in[red] + 150 * in[1] + 29 * in[blue] + 128) >> 8);
    }
  }
  return grey;
}

}  // namespace quorin::vision_bridge
