/*
 * Decodes a PNG, JPEG, GIF, TIFF or WebP image into 8-bit RGBA bytes, from a path, an open
 * descriptor or bytes in memory. Each entry point reads the bytes, picks the format (by extension
 * for a path, by leading signature otherwise) and hands off to decode_format. decode_format checks
 * the size from the header, decodes with Leptonica, checks the decoded size again, widens to 32
 * bits a pixel and copies the pixels out. The file size limit is applied before any decoding.
 */
#include "clipboard/image_decoder.h"

#include <fcntl.h>
#include <leptonica/allheaders.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/gif_frames.h"
#include "core/image_limits.h"
#include "core/system_error.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace quorin {
namespace {

// unique_ptr's deleter gets the pointer by value, so pixDestroy clears only this local copy.
struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

enum class ImageFormat { kPng, kJpeg, kGif, kTiff, kWebp };

// Takes the last extension, drops its dot and lowercases it: "Shot.JPEG" gives ".JPEG", then
// "jpeg", then kJpeg. A name without an extension gives an empty string and no format.
std::optional<ImageFormat> format_for_extension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "png") return ImageFormat::kPng;
  if (extension == "jpg" || extension == "jpeg") return ImageFormat::kJpeg;
  if (extension == "gif") return ImageFormat::kGif;
  if (extension == "tif" || extension == "tiff") return ImageFormat::kTiff;
  if (extension == "webp") return ImageFormat::kWebp;
  return std::nullopt;
}

// The lambda checks the length before comparing, so short data never reads past its end. For
// example, 10 bytes starting "RIFF" fail the WebP test because 8 + 4 = 12 > 10.
std::optional<ImageFormat> format_for_signature(std::span<const uint8_t> data) {
  const auto begins = [&](std::string_view signature, size_t at = 0) {
    return data.size() >= at + signature.size() &&
           std::equal(signature.begin(), signature.end(), data.begin() + at,
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
  };
  if (begins("\x89PNG\r\n\x1a\n")) return ImageFormat::kPng;
  if (begins("\xff\xd8\xff")) return ImageFormat::kJpeg;
  if (begins("GIF87a") || begins("GIF89a")) return ImageFormat::kGif;
  // The literals contain a NUL, so the length 4 is given explicitly; a string_view built from the
  // pointer alone would stop at the NUL.
  if (begins(std::string_view("II*\0", 4)) || begins(std::string_view("MM\0*", 4))) {
    return ImageFormat::kTiff;
  }
  if (begins("RIFF") && begins("WEBP", 8)) return ImageFormat::kWebp;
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
  }
  // Reached only for a value outside the enumerators.
  return "image";
}

// The file's bytes. Errors opening or reading the file are the caller's "open" failure; a file
// beyond the size limit is a decoding failure, told apart by the flag.
struct FileBytes {
  std::vector<uint8_t> bytes;
  bool too_large = false;
};

// The bytes of an open file, which must be a regular one.
Result<FileBytes> read_open_file(int fd) {
  // fstat decides what kind of file this is before anything is read, so a directory or device
  // fails here with a message.
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(errno_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(errno_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  FileBytes file;
  // An oversized file is reported through the flag with no bytes, so the caller can word it as a
  // decode failure rather than an open failure.
  if (info.st_size > kMaxImageFileBytes) {
    file.too_large = true;
    return file;
  }
  file.bytes.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  // Reads until the stat size is reached. EINTR retries the same offset, and any other error fails
  // the whole read.
  while (done < file.bytes.size()) {
    ssize_t got = ::read(fd, file.bytes.data() + done, file.bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(errno_text(errno));
    if (got == 0) break;  // the file shrank while it was read: decode what is there
    done += static_cast<size_t>(got);
  }
  // Trims the buffer to the bytes actually read when the file ended early.
  file.bytes.resize(done);
  return file;
}

Result<FileBytes> read_image_file(const std::string& path) {
  // Non-blocking, so that a FIFO in place of an image cannot hold up the main thread.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail(errno_text(errno));
  // The descriptor is closed by UniqueFd when this returns, whether or not the read succeeded.
  return read_open_file(fd.get());
}

// Width and height from the header alone; no value when the header does not read as the format.
std::optional<std::pair<long long, long long>> header_size(std::span<const uint8_t> data,
                                                           ImageFormat format) {
  // Leptonica's header readers fill these out-parameters and return 0 on success. Only w and h are
  // used; the rest exist to satisfy the signatures.
  l_int32 w = 0, h = 0, bps = 0, spp = 0, cmap = 0, res = 0, tiff_format = 0, ycck = 0, cmyk = 0;
  l_ok failed = 1;
  switch (format) {
    case ImageFormat::kPng:
      failed = readHeaderMemPng(data.data(), data.size(), &w, &h, &bps, &spp, &cmap);
      break;
    case ImageFormat::kJpeg:
      failed = readHeaderMemJpeg(data.data(), data.size(), &w, &h, &spp, &ycck, &cmyk);
      break;
    case ImageFormat::kTiff:
      failed = readHeaderMemTiff(data.data(), data.size(), 0, &w, &h, &bps, &spp, &res, &cmap,
                                 &tiff_format);
      break;
    case ImageFormat::kWebp:
      failed = readHeaderMemWebP(data.data(), data.size(), &w, &h, &spp);
      break;
    case ImageFormat::kGif: {
      // A negative sum means the GIF's frames could not be walked. For frames totalling 640×480,
      // this returns {1, 307200}.
      const long long pixels = gif_total_frame_pixels(data);
      if (pixels < 0) return std::nullopt;
      // Only the frames' sum matters here; report it as one row.
      return std::pair<long long, long long>{pixels > 0 ? 1 : 0, pixels};
    }
  }
  if (failed != 0) return std::nullopt;
  return std::pair<long long, long long>{w, h};
}

bool header_allowed(const std::pair<long long, long long>& size, ImageFormat format) {
  // For GIF only the pixel total is bounded, since the pair holds no real width. An empty GIF
  // (total 0) is refused.
  if (format == ImageFormat::kGif) return size.second > 0 && size.second <= kMaxDecodedPixels;
  return decoded_size_allowed(size.first, size.second);
}

// Each branch wraps Leptonica's in-memory reader, so a null result from any reader becomes an
// empty PixPtr.
PixPtr decode(std::span<const uint8_t> data, ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng:
      return PixPtr(pixReadMemPng(data.data(), data.size()));
    case ImageFormat::kJpeg:
      // Hint 0: damaged data fails instead of being padded out.
      return PixPtr(pixReadMemJpeg(data.data(), data.size(), 0, 1, nullptr, 0));
    case ImageFormat::kGif:
      return PixPtr(pixReadMemGif(data.data(), data.size()));
    case ImageFormat::kTiff:
      return PixPtr(pixReadMemTiff(data.data(), data.size(), 0));
    case ImageFormat::kWebp:
      return PixPtr(pixReadMemWebP(data.data(), data.size()));
  }
  return nullptr;
}

// Any Leptonica image as 32 bits a pixel, colour maps expanded with their transparency; the
// caller learns whether the alpha byte carries meaning.
PixPtr to_rgba_pix(PixPtr pix, bool& has_alpha) {
  // reset runs the conversion on the old Pix first and then frees it, so the original is released
  // whether the conversion succeeds or returns null.
  if (pixGetColormap(pix.get()) != nullptr) {
    pix.reset(pixRemoveColormap(pix.get(), REMOVE_CMAP_WITH_ALPHA));
    if (!pix) return nullptr;
  }
  if (pixGetDepth(pix.get()) != 32) {
    pix.reset(pixConvertTo32(pix.get()));
    if (!pix) return nullptr;
  }
  // has_alpha is written only on success; decode_format sets it to false beforehand.
  has_alpha = pixGetSpp(pix.get()) == 4;
  return pix;
}

RgbaImage rgba_bytes(Pix* pix, bool has_alpha) {
  RgbaImage image;
  image.width = pixGetWidth(pix);
  image.height = pixGetHeight(pix);
  // Rows in the output have no padding. A 3×2 image gives 3 × 2 × 4 = 24 bytes.
  image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
  const l_uint32* data = pixGetData(pix);
  const l_int32 words_per_line = pixGetWpl(pix);
  uint8_t* out = image.pixels.data();
  for (int y = 0; y < image.height; ++y) {
    // Leptonica rows may be padded, so each row starts at y × words_per_line words rather than y ×
    // width.
    const l_uint32* line = data + static_cast<size_t>(y) * words_per_line;
    for (int x = 0; x < image.width; ++x) {
      // A pixel word is 0xRRGGBBAA whatever the host's byte order.
      const l_uint32 word = line[x];
      *out++ = static_cast<uint8_t>(word >> 24);
      *out++ = static_cast<uint8_t>(word >> 16);
      *out++ = static_cast<uint8_t>(word >> 8);
      *out++ = has_alpha ? static_cast<uint8_t>(word) : 0xff;
    }
  }
  return image;
}

std::string too_many_pixels() {
  return fmt::format("the image is larger than {} pixels a side or {} pixels in all",
                     kMaxDecodedSide, kMaxDecodedPixels);
}

// The data of a known format, its size checked from the header before anything is decoded;
// fails with the reason.
Result<RgbaImage> decode_format(std::span<const uint8_t> data, ImageFormat format) {
  // The header check comes first, so an oversized image is refused before Leptonica allocates its
  // pixels.
  const auto size = header_size(data, format);
  if (!size) return fail("the data is not a {} image", format_name(format));
  if (!header_allowed(*size, format)) return fail(too_many_pixels());

  PixPtr pix = decode(data, format);
  if (!pix) return fail("the {} data is damaged or not supported", format_name(format));
  // The decoded dimensions are checked too: the GIF header check bounds only the frame total, not
  // each side.
  if (!decoded_size_allowed(pixGetWidth(pix.get()), pixGetHeight(pix.get()))) {
    return fail(too_many_pixels());
  }
  bool has_alpha = false;
  pix = to_rgba_pix(std::move(pix), has_alpha);
  if (!pix) return fail("the image could not be converted to RGBA");
  return rgba_bytes(pix.get(), has_alpha);
}

}  // namespace

Result<RgbaImage> decode_rgba_image(const std::string& path) {
  // Used only in messages, so a path that is not valid UTF-8 can still be shown.
  const std::string shown = lossy_utf8(path);
  // The file is read before the extension is looked at, so an unreadable file reports an open
  // failure even when its name has no known extension.
  auto file = read_image_file(path);
  if (!file) return fail("Could not open image at {}: {}", shown, file.error());
  const auto decode_failure = [&](std::string_view reason) {
    return fail("Could not decode image at {}: {}", shown, reason);
  };

  const auto format = format_for_extension(path);
  if (!format) {
    return decode_failure(
        "the file extension names no image format that can be decoded (PNG, JPEG, GIF, TIFF or "
        "WebP)");
  }
  if (file->too_large) {
    return decode_failure(fmt::format("the file is larger than {} bytes", kMaxImageFileBytes));
  }
  // Messages from decode_format carry only the reason; decode_failure adds the path in front.
  auto image = decode_format(file->bytes, *format);
  if (!image) return decode_failure(image.error());
  return image;
}

// The descriptor is only read, never closed here; the caller keeps ownership.
Result<RgbaImage> decode_rgba_open_file(int fd) {
  auto file = read_open_file(fd);
  if (!file) return pass_error(file);
  if (file->too_large) return fail("the file is larger than {} bytes", kMaxImageFileBytes);
  return decode_rgba_data(file->bytes);
}

Result<RgbaImage> decode_rgba_data(std::span<const uint8_t> data) {
  // cmp_greater compares the unsigned size with the signed limit without a sign conversion.
  if (std::cmp_greater(data.size(), kMaxImageFileBytes)) {
    return fail("the data is larger than {} bytes", kMaxImageFileBytes);
  }
  const auto format = format_for_signature(data);
  if (!format) return fail("the data is not a PNG, JPEG, GIF, TIFF or WebP image");
  return decode_format(data, *format);
}

}  // namespace quorin
