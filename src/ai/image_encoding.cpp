#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "ai/vision_analysis_service.h"
#include "core/base64.h"
#include "core/text.h"

namespace quorin {
namespace {

// The one place where errno becomes text in this module.
std::string errno_text(int error) { return std::strerror(error); }

// Closes the descriptor on every path out of read_whole_file.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail(errno_text(errno));
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace

std::optional<std::string> supported_image_mime_for_path(const std::filesystem::path& path) {
  // filesystem's extension() agrees on the cases that matter: ".png" has none, "name." has an
  // empty one.
  const std::string extension = path.filename().extension().string();
  if (extension.size() < 2 || !is_valid_utf8(extension)) return std::nullopt;
  std::string lower = extension.substr(1);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "png") return "image/png";
  if (lower == "jpg" || lower == "jpeg") return "image/jpeg";
  if (lower == "gif") return "image/gif";
  if (lower == "webp") return "image/webp";
  return std::nullopt;
}

Result<std::string> encode_image_base64(const std::filesystem::path& path) {
  try {
    auto bytes = read_whole_file(path);
    if (!bytes) {
      return fail("Could not read image at {} for vision analysis: {}", path_text(path),
                  bytes.error());
    }
    if (bytes->empty()) {
      return fail("Image at {} is empty and cannot be analyzed.", path_text(path));
    }
    return base64_encode(*bytes);
  } catch (const std::bad_alloc&) {
    return fail("Could not read image at {} for vision analysis: {}", path_text(path),
                "the file is too large to hold in memory");
  }
}

std::string default_content_type() { return "unknown"; }

}  // namespace quorin
