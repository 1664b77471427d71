#pragma once
// The one set of image decoders: the text recognition reads a file through them, and so do the
// clipboard copy and the page's image commands, so that every image the library stores and
// recognises can also be copied and opened. PNG, JPEG, GIF, TIFF, WebP, BMP and HEIC, each in
// every layout in use, the format told by the data's signature.
//
// Decoded images are bounded (core/image_limits.h): sizes are checked from the header before any
// pixel memory is allocated, so no file can exhaust memory.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/result.h"
#include "image_decoding/pix.h"

namespace quorin {

// What the pixels are for. Text recognition wants grey on white: transparency is blended over
// white where the decoder can do it cheaply, and a JPEG reads its luminance alone. A picture
// keeps its colours and its alpha.
enum class DecodedFor { kPicture, kText };

// The first frame or page, as stored (no orientation applied), as a Leptonica image of its own
// depth (1 to 32 bits, colour-mapped or not; 32 bits with 4 samples a pixel where alpha is kept).
// Fails with the reason: "the data is not a PNG, JPEG, GIF, TIFF, WebP, BMP or HEIC image",
// "the image is larger than ...", "the {format} data is damaged or not supported".
Result<PixPtr> decode_image_pix(std::span<const uint8_t> data, DecodedFor use);

// The formats read, for messages: "PNG, JPEG, GIF, TIFF, WebP, BMP or HEIC".
inline constexpr std::string_view kDecodedFormats = "PNG, JPEG, GIF, TIFF, WebP, BMP or HEIC";

}  // namespace quorin
