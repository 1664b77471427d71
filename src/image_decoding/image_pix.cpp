/*
 * Decodes image bytes held in memory into a Leptonica Pix, in steps that decode_image_pix runs in
 * order. format_of picks the format from the leading signature bytes. header_allowed rejects an
 * oversize image from its header before any pixel memory is allocated, and decode then hands the
 * bytes to Leptonica or to the image_decoding decoders. When decoding yields null,
 * claims_too_many_pixels tells a TIFF size refusal apart from damaged data, and format_name gives
 * each message its format's name.
 */
#include "image_decoding/image_pix.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "core/gif_frames.h"
#include "core/image_limits.h"
#include "image_decoding/format_decoders.h"

namespace quorin {
namespace {

using image_decoding::decode_bmp;
using image_decoding::decode_heif;
using image_decoding::decode_tiff;
using image_decoding::looks_like_heif;

enum class ImageFormat { kPng, kJpeg, kGif, kTiff, kWebp, kBmp, kHeif };

// Each check compares bytes only after confirming the data is long enough, so short input fails
// the check instead of reading past the end. The checks run in order, HEIF last, and unmatched
// data gives nullopt. For example, the three bytes FF D8 FF count as JPEG, since only the first
// two are compared.
std::optional<ImageFormat> format_of(std::span<const uint8_t> data) {
  const auto begins = [&](std::string_view signature, size_t at = 0) {
    return data.size() >= at + signature.size() &&
           std::equal(signature.begin(), signature.end(), data.begin() + at,
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
  };
  if (begins("\x89PNG\r\n\x1a\n")) return ImageFormat::kPng;
  if (begins("\xff\xd8")) return ImageFormat::kJpeg;
  if (begins("GIF87a") || begins("GIF89a")) return ImageFormat::kGif;
  // Both signatures contain a NUL byte, so their length is given explicitly; a plain literal would
  // stop at that byte.
  if (begins(std::string_view("II*\0", 4)) || begins(std::string_view("MM\0*", 4))) {
    return ImageFormat::kTiff;
  }
  // RIFF data without WEBP at offset 8 does not match here and goes on to the remaining checks.
  if (begins("RIFF") && begins("WEBP", 8)) return ImageFormat::kWebp;
  if (begins("BM")) return ImageFormat::kBmp;
  if (looks_like_heif(data)) return ImageFormat::kHeif;
  return std::nullopt;
}

const char* format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng:
      return "PNG";
    case ImageFormat::kJpeg:
      return "JPEG";
    case ImageFormat::kGif:
      return "GIF";
    case ImageFormat::kTiff:
      return "TIFF";
    case ImageFormat::kWebp:
      return "WebP";
    case ImageFormat::kBmp:
      return "BMP";
    case ImageFormat::kHeif:
      return "HEIC";
  }
  // Reached only for a value outside the enumerators.
  return "image";
}

std::string too_many_pixels() {
  return fmt::format("the image is larger than {} pixels a side or {} pixels in all",
                     kMaxDecodedSide, kMaxDecodedPixels);
}

// The size from the header alone, for the formats that Leptonica reads; TIFF, BMP and HEIC are
// checked by their own decoders, whose header readers take every variant. Fails with the reason.
Status header_allowed(std::span<const uint8_t> data, ImageFormat format) {
  // The readers fill every out-parameter, but only w and h are used afterwards.
  l_int32 w = 0, h = 0, spp = 0, bps = 0, cmap = 0, ycck = 0, cmyk = 0;
  l_ok failed = 0;
  switch (format) {
    case ImageFormat::kPng:
      failed = readHeaderMemPng(data.data(), data.size(), &w, &h, &bps, &spp, &cmap);
      break;
    case ImageFormat::kJpeg:
      failed = readHeaderMemJpeg(data.data(), data.size(), &w, &h, &spp, &ycck, &cmyk);
      break;
    case ImageFormat::kWebp:
      failed = readHeaderMemWebP(data.data(), data.size(), &w, &h, &spp);
      break;
    case ImageFormat::kGif: {
      // The GIF reader expands every frame before the first is used: their sum is what counts.
      const long long pixels = gif_total_frame_pixels(data);
      // A count of zero or less is reported as data that is not a GIF.
      if (pixels <= 0) return fail("the data is not a GIF image");
      if (pixels > kMaxDecodedPixels) return fail(too_many_pixels());
      return {};
    }
    case ImageFormat::kTiff:
    case ImageFormat::kBmp:
    case ImageFormat::kHeif:
      // These decoders check the size themselves.
      return {};
  }
  if (failed != 0) return fail("the data is not a {} image", format_name(format));
  if (!decoded_size_allowed(w, h)) return fail(too_many_pixels());
  return {};
}

PixPtr decode(std::span<const uint8_t> data, ImageFormat format, DecodedFor use) {
  switch (format) {
    case ImageFormat::kPng:
      return PixPtr(pixReadMemPng(data.data(), data.size()));
    case ImageFormat::kJpeg:
      // Hint 0: damaged data fails instead of being padded out.
      return PixPtr(pixReadMemJpeg(data.data(), data.size(), 0, 1, nullptr,
                                   use == DecodedFor::kText ? L_JPEG_READ_LUMINANCE : 0));
    case ImageFormat::kGif:
      return PixPtr(pixReadMemGif(data.data(), data.size()));
    case ImageFormat::kWebp:
      return PixPtr(pixReadMemWebP(data.data(), data.size()));
    case ImageFormat::kTiff:
      return decode_tiff(data, use);
    case ImageFormat::kBmp:
      return decode_bmp(data);
    case ImageFormat::kHeif:
      return decode_heif(data, use);
  }
  return nullptr;
}

// Whether the decoders that check the size themselves refused it for the size: told from the
// header so that the message says so.
bool claims_too_many_pixels(std::span<const uint8_t> data, ImageFormat format) {
  if (format != ImageFormat::kTiff) return false;
  l_int32 w = 0, h = 0, bps = 0, spp = 0, res = 0, cmap = 0, tiff_format = 0;
  return readHeaderMemTiff(data.data(), data.size(), 0, &w, &h, &bps, &spp, &res, &cmap,
                           &tiff_format) == 0 &&
         !decoded_size_allowed(w, h);
}

}  // namespace

Result<PixPtr> decode_image_pix(std::span<const uint8_t> data, DecodedFor use) {
  const auto format = format_of(data);
  if (!format) return fail("the data is not a {} image", kDecodedFormats);
  // Runs before decode so that an oversize image fails before its pixels are allocated.
  if (auto allowed = header_allowed(data, *format); !allowed) return pass_error(allowed);
  PixPtr pix = decode(data, *format, use);
  if (!pix) {
    // Only TIFF is re-read for its size; every other failed decode, or an unreadable TIFF header,
    // is reported as damaged.
    if (claims_too_many_pixels(data, *format)) return fail(too_many_pixels());
    return fail("the {} data is damaged or not supported", format_name(*format));
  }
  // Checks the decoded dimensions, which also bounds the formats whose headers were not read
  // above.
  if (!decoded_size_allowed(pixGetWidth(pix.get()), pixGetHeight(pix.get()))) {
    return fail(too_many_pixels());
  }
  return pix;
}

}  // namespace quorin
