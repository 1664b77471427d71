#pragma once
// A fast path for the PNGs screenshots are: 8-bit grey, grey + alpha, RGB or RGBA, not
// interlaced. It gives the very image that Leptonica's PNG reader followed by to_grey gives, or
// declines, and the caller then takes that general path, which decides about everything else.

#include <cstdint>
#include <span>

#include "decoding/pix.h"

namespace quorin::vision_bridge {

// The PNG as opaque 8-bit grey, pixel for pixel and with the resolution that
// to_grey(pixReadMemPng(data)) gives; nullptr when the file is of another kind or shows any
// flaw (a checksum, the chunk order, the compressed data, a filter), never for a sound file the
// general path could not read either.
PixPtr decode_png_grey(std::span<const uint8_t> data);

// The conversions to_grey applies, one row at a time into a Leptonica 8-bit line; exposed for the
// tests that compare them with Leptonica's own.
void grey_row_from_rgb(const uint8_t* pixels, uint32_t width, l_uint32* line);
void grey_row_from_rgba(const uint8_t* pixels, uint32_t width, l_uint32* line);
void grey_row_from_grey_alpha(const uint8_t* pixels, uint32_t width, l_uint32* line);

// One colour channel of a pixel with this alpha blended over white, as pixAlphaBlendUniform does.
uint8_t blend_over_white(uint8_t value, uint8_t alpha);

}  // namespace quorin::vision_bridge
