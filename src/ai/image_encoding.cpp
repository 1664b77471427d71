#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "ai/vision_analysis_service.h"
#include "core/base64.h"
#include "core/mime_types.h"
#include "core/system_error.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace quorin {
namespace {

// Far beyond any screenshot; a file of the folder can be many gigabytes, and the request holds
// the file and its Base64 text in memory at once.
constexpr uint64_t kMaxAnalyzedImageBytes = 64ull * 1024 * 1024;

struct ReadFailure {
  std::string message;
  bool too_large = false;
};

std::string open_error_text(int error) {
  return error == EINVAL ? std::string("it is not a regular file") : errno_text(error);
}

// The whole regular file, refused before its first byte is read when it is over the limit (and
// while reading, should it grow past it).
Expected<std::string, ReadFailure> read_image_file(const std::filesystem::path& path) {
  int error = 0;
  UniqueFd file = open_regular_file_for_reading(path.c_str(), error);
  if (!file.valid()) return std::unexpected(ReadFailure{open_error_text(error)});
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(ReadFailure{errno_text(errno)});
  if (static_cast<uint64_t>(info.st_size) > kMaxAnalyzedImageBytes) {
    return std::unexpected(ReadFailure{"", true});
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadFailure{errno_text(errno)});
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<size_t>(n) > kMaxAnalyzedImageBytes) {
      return std::unexpected(ReadFailure{"", true});
    }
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
  // The gateway takes only these four kinds.
  if (lower != "png" && lower != "jpg" && lower != "jpeg" && lower != "gif" && lower != "webp") {
    return std::nullopt;
  }
  return std::string(*mime_type_for_extension(lower));
}

Result<std::string> encode_image_base64(const std::filesystem::path& path) {
  try {
    auto bytes = read_image_file(path);
    if (!bytes && bytes.error().too_large) {
      return fail("Image at {} is larger than {} MiB and cannot be analyzed.", path_text(path),
                  kMaxAnalyzedImageBytes / (1024 * 1024));
    }
    if (!bytes) {
      return fail("Could not read image at {} for vision analysis: {}", path_text(path),
                  bytes.error().message);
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
