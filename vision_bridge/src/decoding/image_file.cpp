#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/gif_frames.h"
#include "core/unique_fd.h"
#include "decoding/image_loading.h"
#include "decoding/png_image.h"
#include "recognition/text_engine.h"

namespace quorin::vision_bridge {
namespace {

bool is_tiff(int format) {
  switch (format) {
    case IFF_TIFF:
    case IFF_TIFF_PACKBITS:
    case IFF_TIFF_RLE:
    case IFF_TIFF_G3:
    case IFF_TIFF_G4:
    case IFF_TIFF_LZW:
    case IFF_TIFF_ZIP:
    case IFF_TIFF_JPEG:
      return true;
    default:
      return false;
  }
}

// Dimensions from the header alone, before any pixel memory is allocated. TIFF and BMP files
// are checked by their own decoders, whose header readers take every variant.
bool header_size_allowed(std::span<const uint8_t> data, int format) {
  if (format == IFF_BMP || is_tiff(format)) return true;
  if (format == IFF_GIF) {
    long long pixels = gif_total_frame_pixels(data);
    return pixels > 0 && pixels <= kMaxDecodedPixels;
  }
  l_int32 header_format = 0, width = 0, height = 0, bps = 0, spp = 0, iscmap = 0;
  if (pixReadHeaderMem(data.data(), data.size(), &header_format, &width, &height, &bps, &spp,
                       &iscmap) != 0) {
    return false;
  }
  return decoded_size_allowed(width, height);
}

PixPtr decode(std::span<const uint8_t> data, int format) {
  const l_uint8* bytes = data.data();
  size_t size = data.size();
  if (format == IFF_PNG) {
    // Screenshots take the fast path; whatever it declines, Leptonica reads as before.
    if (PixPtr grey = decode_png_grey(data)) return grey;
    return PixPtr(pixReadMemPng(bytes, size));
  }
  if (format == IFF_JFIF_JPEG) {
    // Leptonica fails on damaged data by default, so a truncated file is refused, not padded.
    return PixPtr(pixReadMemJpeg(bytes, size, 0, 1, nullptr, L_JPEG_READ_LUMINANCE));
  }
  if (format == IFF_GIF) return PixPtr(pixReadMemGif(bytes, size));
  if (format == IFF_WEBP) return PixPtr(pixReadMemWebP(bytes, size));
  if (format == IFF_BMP) return decode_bmp(data);
  if (is_tiff(format)) return decode_tiff(data);
  return nullptr;
}

}  // namespace

std::optional<OpenedFile> open_image_file(const char* path) {
  if (path == nullptr) return std::nullopt;
  // A FIFO or a device would block the open or the read; only a regular file is opened.
  int error = 0;
  UniqueFd fd = open_regular_file_for_reading(path, error);
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return OpenedFile{.fd = std::move(fd),
                    .identity = FileIdentity{.device = info.st_dev,
                                             .inode = info.st_ino,
                                             .size = info.st_size,
                                             .modified_seconds = info.st_mtim.tv_sec,
                                             .modified_nanoseconds = info.st_mtim.tv_nsec}};
}

std::optional<std::vector<uint8_t>> read_opened_file(const OpenedFile& file) {
  const off_t size = file.identity.size;
  if (size <= 0 || size > kMaxImageFileBytes) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(file.fd.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<size_t>(got);
  }
  return bytes;
}

PixPtr decode_image_bytes(std::span<const uint8_t> data) {
  prepare_engine_process();
  // Format sniffing reads up to 12 bytes; no supported image is that short.
  if (data.size() < 16) return nullptr;

  PixPtr pix;
  if (looks_like_heif(data)) {
    pix = decode_heif(data);
  } else {
    l_int32 format = IFF_UNKNOWN;
    if (findFileFormatBuffer(data.data(), &format) != 0 || format == IFF_UNKNOWN) return nullptr;
    if (!header_size_allowed(data, format)) return nullptr;
    pix = decode(data, format);
  }
  if (!pix || !decoded_size_allowed(pixGetWidth(pix.get()), pixGetHeight(pix.get()))) {
    return nullptr;
  }
  return to_grey(std::move(pix));
}

PixPtr load_image_file(const char* path) {
  prepare_engine_process();
  std::optional<OpenedFile> file = open_image_file(path);
  if (!file) return nullptr;
  std::optional<std::vector<uint8_t>> bytes = read_opened_file(*file);
  if (!bytes) return nullptr;
  return decode_image_bytes(*bytes);
}

}  // namespace quorin::vision_bridge
