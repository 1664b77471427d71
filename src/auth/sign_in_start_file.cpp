#include "auth/sign_in_start_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>

#include "core/system_error.h"
#include "core/unique_fd.h"

namespace quorin {
namespace {

// Longer than any number of milliseconds the file can hold: a bigger file is not ours.
constexpr size_t kMostBytes = 32;

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("{}", errno_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

// A new regular file of ours at `path`: created exclusively, so whatever stands there already
// (a temporary left by a crash, a link, a FIFO) is removed as an entry first and never opened,
// truncated or waited on. Invalid, with errno set, when it cannot be made.
UniqueFd create_new_file(const std::filesystem::path& path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  UniqueFd fd(::open(path.c_str(), kFlags, 0600));
  if (!fd.valid() && errno == EEXIST) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fd;
    fd = UniqueFd(::open(path.c_str(), kFlags, 0600));
  }
  return fd;
}

}  // namespace

std::optional<Env::WallClock::time_point> read_sign_in_start(const std::filesystem::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  char buffer[kMostBytes + 1];
  size_t size = 0;
  while (size < sizeof(buffer)) {
    const ssize_t got = ::read(fd.get(), buffer + size, sizeof(buffer) - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    size += static_cast<size_t>(got);
  }
  std::string_view text(buffer, size);
  if (text.size() > kMostBytes) return std::nullopt;
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  int64_t milliseconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
  if (error != std::errc() || end != text.data() + text.size() || milliseconds < 0) {
    return std::nullopt;
  }
  return Env::WallClock::time_point(std::chrono::duration_cast<Env::WallClock::duration>(
      std::chrono::milliseconds(milliseconds)));
}

Status write_sign_in_start(const std::filesystem::path& file, Env::WallClock::time_point started) {
  const int64_t milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(started.time_since_epoch()).count();
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  {
    const UniqueFd fd = create_new_file(temporary);
    if (!fd.valid()) return fail("{}", errno_text(errno));
    Status written = write_all(fd.get(), std::to_string(milliseconds) + "\n");
    if (written && ::fsync(fd.get()) != 0) written = fail("{}", errno_text(errno));
    if (!written) {
      ::unlink(temporary.c_str());
      return written;
    }
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail("{}", errno_text(error));
  }
  return {};
}

Status remove_sign_in_start(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return fail("{}", errno_text(errno));
  return {};
}

}  // namespace quorin
