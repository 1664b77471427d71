#pragma once
// Turning image files and pixel buffers into the 8-bit grey images the engine reads.

#include <cstdint>
#include <span>
#include <string>

#include "pix.h"
#include "vision_bridge.h"

namespace quorin::vision_bridge {

// The first frame or page of a PNG, JPEG, GIF, TIFF, WebP, BMP or HEIC file, as stored (no
// orientation applied); nullptr when there is no path, the file cannot be read, is not one of
// those, is damaged or exceeds the size limits.
PixPtr load_image_file(const char* path);

// nullptr with `error` set when the description is unusable.
PixPtr load_pixel_buffer(const VNPixelBufferRaw* buffer, std::string& error);

// Internals of load_image_file, one per file kind.
bool looks_like_heif(std::span<const uint8_t> data);
PixPtr decode_heif(std::span<const uint8_t> data);
// The first page, transparency blended over white; nullptr when damaged or beyond the limits.
PixPtr decode_tiff(std::span<const uint8_t> data);
// Transparency kept as alpha (to_grey blends it); nullptr when damaged or beyond the limits.
PixPtr decode_bmp(std::span<const uint8_t> data);

// Any Leptonica image as opaque 8-bit grey; transparent pixels become white.
PixPtr to_grey(PixPtr pix);

}  // namespace quorin::vision_bridge
