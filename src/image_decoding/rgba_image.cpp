#include "image_decoding/rgba_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <utility>

#include "core/image_limits.h"
#include "core/system_error.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "image_decoding/image_pix.h"

namespace quorin {
namespace {

// The extensions of the library's image files.
bool has_image_extension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::array<std::string_view, 9> kExtensions = {
      "png", "jpg", "jpeg", "gif", "tif", "tiff", "webp", "bmp", "heic"};
  return std::ranges::find(kExtensions, extension) != kExtensions.end();
}

// The file's bytes. Errors opening or reading the file are the caller's "open" failure; a file
// beyond the size limit is a decoding failure, told apart by the flag.
struct FileBytes {
  std::vector<uint8_t> bytes;
  bool too_large = false;
};

// The bytes of an open file, which must be a regular one.
Result<FileBytes> read_open_file(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(errno_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(errno_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  FileBytes file;
  if (info.st_size > kMaxImageFileBytes) {
    file.too_large = true;
    return file;
  }
  file.bytes.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < file.bytes.size()) {
    ssize_t got = ::read(fd, file.bytes.data() + done, file.bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(errno_text(errno));
    if (got == 0) break;  // the file shrank while it was read: decode what is there
    done += static_cast<size_t>(got);
  }
  file.bytes.resize(done);
  return file;
}

Result<FileBytes> read_image_file(const std::string& path) {
  // Non-blocking, so that a FIFO in place of an image cannot hold up the main thread.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail(errno_text(errno));
  return read_open_file(fd.get());
}

// Any Leptonica image as 32 bits a pixel, colour maps expanded with their transparency; the
// caller learns whether the alpha byte carries meaning.
PixPtr to_rgba_pix(PixPtr pix, bool& has_alpha) {
  if (pixGetColormap(pix.get()) != nullptr) {
    pix.reset(pixRemoveColormap(pix.get(), REMOVE_CMAP_WITH_ALPHA));
    if (!pix) return nullptr;
  }
  if (pixGetDepth(pix.get()) != 32) {
    pix.reset(pixConvertTo32(pix.get()));
    if (!pix) return nullptr;
  }
  has_alpha = pixGetSpp(pix.get()) == 4;
  return pix;
}

RgbaImage rgba_bytes(Pix* pix, bool has_alpha) {
  RgbaImage image;
  image.width = pixGetWidth(pix);
  image.height = pixGetHeight(pix);
  image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
  const l_uint32* data = pixGetData(pix);
  const l_int32 words_per_line = pixGetWpl(pix);
  uint8_t* out = image.pixels.data();
  for (int y = 0; y < image.height; ++y) {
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

// Any image the decoders give, as RGBA bytes; fails with the reason.
Result<RgbaImage> decode_rgba(std::span<const uint8_t> data) {
  auto pix = decode_image_pix(data, DecodedFor::kPicture);
  if (!pix) return pass_error(pix);
  bool has_alpha = false;
  PixPtr rgba = to_rgba_pix(std::move(*pix), has_alpha);
  if (!rgba) return fail("the image could not be converted to RGBA");
  return rgba_bytes(rgba.get(), has_alpha);
}

}  // namespace

Result<RgbaImage> decode_rgba_image(const std::string& path) {
  const std::string shown = lossy_utf8(path);
  auto file = read_image_file(path);
  if (!file) return fail("Could not open image at {}: {}", shown, file.error());
  const auto decode_failure = [&](std::string_view reason) {
    return fail("Could not decode image at {}: {}", shown, reason);
  };

  if (!has_image_extension(path)) {
    return decode_failure(
        "the file extension names no image format that can be decoded (PNG, JPEG, GIF, TIFF, "
        "WebP, BMP or HEIC)");
  }
  if (file->too_large) {
    return decode_failure(fmt::format("the file is larger than {} bytes", kMaxImageFileBytes));
  }
  auto image = decode_rgba(file->bytes);
  if (!image) return decode_failure(image.error());
  return image;
}

Result<RgbaImage> decode_rgba_open_file(int fd) {
  auto file = read_open_file(fd);
  if (!file) return pass_error(file);
  if (file->too_large) return fail("the file is larger than {} bytes", kMaxImageFileBytes);
  return decode_rgba_data(file->bytes);
}

Result<RgbaImage> decode_rgba_data(std::span<const uint8_t> data) {
  if (std::cmp_greater(data.size(), kMaxImageFileBytes)) {
    return fail("the data is larger than {} bytes", kMaxImageFileBytes);
  }
  return decode_rgba(data);
}

}  // namespace quorin
