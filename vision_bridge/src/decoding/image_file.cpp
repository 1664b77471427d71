#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/unique_fd.h"
#include "decoding/image_loading.h"
#include "decoding/png_image.h"
#include "image_decoding/image_pix.h"
#include "recognition/text_engine.h"

namespace quorin::vision_bridge {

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

  // Screenshots take the fast path; whatever it declines, the shared decoders read as before.
  if (PixPtr grey = decode_png_grey(data)) return grey;
  auto pix = decode_image_pix(data, DecodedFor::kText);
  if (!pix) return nullptr;
  return to_grey(std::move(*pix));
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
