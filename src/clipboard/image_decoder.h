#pragma once
// Decoding an image file whole into 8-bit RGBA, the format chosen by the file name's extension
// (PNG, JPEG, GIF, TIFF, WebP; case-insensitive), or by the data's signature for bytes without a
// name. Leptonica's per-format readers do the work.
//
// Decoded images are bounded as in the text recognition bridge: at most 32767 pixels a side,
// 64 Mi pixels in all, and files of at most 256 MiB, so no file can exhaust memory. Sizes are
// checked from the header before any pixel memory is allocated.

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

// "Could not open image at {}: {}" when the file cannot be read, "Could not decode image at {}:
// {}" when the extension names no format read here or the data does not decode.
Result<RgbaImage> decode_rgba_image(const std::string& path);

// The bytes of an image file, already read, decoded under the same bounds; the format is the one
// whose signature the data begins with (no file name to go by). Fails with the reason alone
// ("the image is larger than ..."), for the caller's message.
Result<RgbaImage> decode_rgba_data(std::span<const uint8_t> data);

// The same for an open file (a regular one only; nothing else is read), the format by signature.
Result<RgbaImage> decode_rgba_open_file(int fd);

}  // namespace quorin
