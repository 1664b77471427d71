#pragma once
// The owner of one file descriptor, and the one way the system opens a file it is about to read
// as an image or hash: never blocking on something that is not a regular file (a FIFO would
// hold the caller until a writer appears, a device until it answers). Header only, so the text
// recognition bridge, which links nothing of the application, shares it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quorin {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Opens the regular file at `path` (links followed) for reading. Anything else, or a failure,
// gives an invalid descriptor with `error` set: EINVAL for what is not a regular file, the
// system's code otherwise. The type is checked before the open, the open never blocks, and the
// descriptor is checked again, so a file swapped for a FIFO in between is refused too.
inline UniqueFd open_regular_file_for_reading(const char* path, int& error) {
  struct stat info {};
  if (::stat(path, &info) != 0) {
    error = errno;
    return UniqueFd();
  }
  if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
    return UniqueFd();
  }
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    error = errno;
    return fd;
  }
  if (::fstat(fd.get(), &info) != 0) {
    error = errno;
    return UniqueFd();
  }
  if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
    return UniqueFd();
  }
  // Reads of a regular file wait for the disk whatever the flag says; clearing it keeps the
  // usual blocking semantics for everything that reads on.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  error = 0;
  return fd;
}

}  // namespace quorin
