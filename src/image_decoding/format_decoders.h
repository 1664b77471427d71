#pragma once
// Internal: the decoders of the formats that Leptonica's own readers do not serve in every
// layout. Each checks the claimed size before it allocates, and gives nullptr for data that is
// damaged or beyond the decoded-size limits.

#include <cstdint>
#include <span>

#include "image_decoding/image_pix.h"

namespace quorin::image_decoding {

// The first page, through libtiff's RGBA interface: 32 bits a pixel, alpha kept for a picture
// (4 samples when the file has alpha) and blended over white for text; 16-bit grey with alpha
// for text gives 8-bit grey.
PixPtr decode_tiff(std::span<const uint8_t> data, DecodedFor use);

// Through gdk-pixbuf's loader: 32 bits a pixel, 4 samples when the file has alpha.
PixPtr decode_bmp(std::span<const uint8_t> data);

bool looks_like_heif(std::span<const uint8_t> data);
// The primary image: 8-bit grey for text, 32 bits with alpha kept for a picture.
PixPtr decode_heif(std::span<const uint8_t> data, DecodedFor use);

}  // namespace quorin::image_decoding
