#pragma once
// Decoding an image file whole into 8-bit RGBA, for the clipboard copy and the page's image
// commands, through the decoders that the text recognition reads with (image_pix.h): every
// format and layout of the library's images, within the same decoded-size limits, and files of
// at most 256 MiB.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace quorin {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // 4 bytes a pixel (R, G, B, A), row by row, no padding
};

// The file at `path`, whose name must carry one of the library's image extensions (png, jpg,
// jpeg, gif, tif, tiff, webp, bmp, heic; any case); its data's signature chooses the decoder, as
// the text recognition's does. "Could not open image at {}: {}" when the file cannot be read,
// "Could not decode image at {}: {}" when the name carries no such extension or the data does
// not decode.
Result<RgbaImage> decode_rgba_image(const std::string& path);

// The bytes of an image file, already read. Fails with the reason alone ("the image is larger
// than ..."), for the caller's message.
Result<RgbaImage> decode_rgba_data(std::span<const uint8_t> data);

// The same for an open file (a regular one only; nothing else is read).
Result<RgbaImage> decode_rgba_open_file(int fd);

}  // namespace quorin
