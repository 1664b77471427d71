#include "layout/layout_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "core/system_error.h"
#include "layout/layout_wire.h"

extern char** environ;

namespace quorin::vision_bridge {
namespace {

constexpr char kHelperName[] = "quorin-ocr-layout";
// The descriptor number of its socket inside the helper.
constexpr int kHelperSocketFd = 3;

using Clock = std::chrono::steady_clock;

// Next to the running program (an installation's bin/), else, for a program of this build tree
// (tests, benchmarks, build/src/quorin), the tree's own. An installed program never starts a
// helper of the build it was copied from, which may be older or newer than itself.
// Never destroyed: a recognition still running on a detached thread when the process exits must
// not read the path while the exit's destructors free it.
const std::optional<std::string>& helper_path() {
  static const auto* const path = new std::optional<std::string>([]() -> std::optional<std::string> {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
    if (error) return std::nullopt;
    const std::filesystem::path beside = program.parent_path() / kHelperName;
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
#if defined(QUORIN_OCR_LAYOUT_BUILD_PATH) && defined(QUORIN_BUILD_TREE)
    const std::filesystem::path tree = std::filesystem::weakly_canonical(QUORIN_BUILD_TREE, error);
    const auto [end, rest] = std::ranges::mismatch(tree, program);
    const bool in_tree = !error && end == tree.end() && rest != program.end();
    if (in_tree && ::access(QUORIN_OCR_LAYOUT_BUILD_PATH, X_OK) == 0) {
      return QUORIN_OCR_LAYOUT_BUILD_PATH;
    }
#endif
    return std::nullopt;
  }());
  return *path;
}

void say_layout_runs_here_once(const std::string& why) {
  static std::once_flag once;
  std::call_once(once, [&] {
    fmt::print(stderr,
               "quorin: {}; the page layout runs inside this process, where the text recognition "
               "time limit cannot stop it\n",
               why);
  });
}

enum class Io { done, timed_out, stopped, broken };

// When to give up waiting for the helper: at the deadline, or once `stop_fd` (-1: never) is
// readable.
struct Until {
  Clock::time_point deadline;
  int stop_fd = -1;
};

// Waits until `fd` is ready for `events`, or until `until` says to give up.
Io wait_for(int fd, short events, Until until) {
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until.deadline - Clock::now());
    if (left.count() <= 0) return Io::timed_out;
    std::array<pollfd, 2> entries{pollfd{.fd = fd, .events = events, .revents = 0},
                                  pollfd{.fd = until.stop_fd, .events = POLLIN, .revents = 0}};
    const nfds_t watched = until.stop_fd >= 0 ? 2 : 1;
    const int ready = ::poll(entries.data(), watched,
                             static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Io::broken;
    if (ready == 0) continue;  // the deadline is checked again above
    if (watched == 2 && entries[1].revents != 0) return Io::stopped;
    if ((entries[0].revents & events) != 0) return Io::done;
    return Io::broken;  // hung up or failed without being ready
  }
}

// Moves `size` bytes at `at` with `step` (one send or receive), waiting for the socket to be
// ready for `event` until `until` gives up. No progress without an error is the helper gone.
template <typename Byte, typename Step>
Io transfer(int fd, Byte* at, size_t size, short event, Until until, Step step) {
  while (size > 0) {
    const ssize_t moved = step(fd, at, size);
    if (moved > 0) {
      at += moved;
      size -= static_cast<size_t>(moved);
      continue;
    }
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const Io waited = wait_for(fd, event, until); waited != Io::done) return waited;
      continue;
    }
    return Io::broken;
  }
  return Io::done;
}

Io send_all(int fd, const void* data, size_t size, Until until) {
  return transfer(fd, static_cast<const char*>(data), size, POLLOUT, until,
                  [](int to, const char* at, size_t n) { return ::send(to, at, n, MSG_NOSIGNAL); });
}

Io receive_exact(int fd, void* data, size_t size, Until until) {
  return transfer(fd, static_cast<char*>(data), size, POLLIN, until,
                  [](int from, char* at, size_t n) { return ::recv(from, at, n, 0); });
}

// One helper process and the bridge's end of its socket. Belongs to one thread.
class LayoutHelper {
 public:
  LayoutHelper() = default;
  LayoutHelper(const LayoutHelper&) = delete;
  LayoutHelper& operator=(const LayoutHelper&) = delete;

  // The end of its input tells the helper to exit; one that does not is ended.
  ~LayoutHelper() {
    if (pid_ <= 0) return;
    ::close(fd_);
    fd_ = -1;
    const auto give_up = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < give_up) {
      const pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
      if (done == pid_ || (done < 0 && errno != EINTR)) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    end();
  }

  int fd() const { return fd_; }

  // A running helper that is waiting for a request, starting one if there is none (or the last
  // one died since its last answer).
  Status ready(const std::string& path) {
    if (pid_ > 0 && !idle_and_alive()) end();
    if (pid_ > 0) return {};
    return start(path);
  }

  // Ends the helper at once and reaps it.
  void end() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // An idle helper writes nothing: anything to read, or a hang-up, means it is gone. One that
  // has been reaped here is forgotten, so that its number, free again, is never signalled.
  bool idle_and_alive() {
    const pid_t exited = ::waitpid(pid_, nullptr, WNOHANG);
    if (exited != 0) {
      if (exited == pid_ || errno == ECHILD) pid_ = -1;
      return false;
    }
    pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
    return ::poll(&entry, 1, 0) == 0;
  }

  Status start(const std::string& path) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      return fail("no socket for the page layout helper: {}", errno_text(errno));
    }
    // dup2 onto its own number would keep the close-on-exec flag.
    if (ends[1] == kHelperSocketFd) {
      const int moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kHelperSocketFd + 1);
      ::close(ends[1]);
      ends[1] = moved;
      if (moved < 0) {
        ::close(ends[0]);
        return fail("no socket for the page layout helper: {}", errno_text(errno));
      }
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], kHelperSocketFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, kHelperSocketFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    const std::string fd_text = std::to_string(kHelperSocketFd);
    const std::string parent_text = std::to_string(::getpid());
    std::array<char*, 4> argv{const_cast<char*>(path.c_str()), const_cast<char*>(fd_text.c_str()),
                              const_cast<char*>(parent_text.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) {
      ::close(ends[0]);
      return fail("the page layout helper {} could not be started: {}", path, errno_text(spawned));
    }
    pid_ = pid;
    fd_ = ends[0];
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return {};
  }

  pid_t pid_ = -1;
  int fd_ = -1;
};

std::unexpected<LayoutError> failure(LayoutFailure kind, std::string message = {}) {
  return std::unexpected(LayoutError{.kind = kind, .message = std::move(message)});
}

// What a failed exchange means; the helper is ended either way.
std::unexpected<LayoutError> exchange_failed(LayoutHelper& helper, Io io) {
  helper.end();
  if (io == Io::timed_out) return failure(LayoutFailure::timed_out);
  if (io == Io::stopped) return failure(LayoutFailure::stopped);
  return failure(LayoutFailure::failed, "the page layout process ended before it answered");
}

}  // namespace

bool layout_helper_found() { return helper_path().has_value(); }

std::expected<std::vector<LineLayout>, LayoutError> layout_in_helper(Pix* binary,
                                                                     Clock::time_point deadline,
                                                                     int stop_fd) {
  const Until until{.deadline = deadline, .stop_fd = stop_fd};
  // The helper takes 1-bit rows as they are; anything else is laid out by the caller.
  if (pixGetDepth(binary) != 1 || pixGetColormap(binary) != nullptr ||
      pixGetWpl(binary) != (pixGetWidth(binary) + 31) / 32) {
    return failure(LayoutFailure::unavailable);
  }
  const std::optional<std::string>& path = helper_path();
  if (!path) {
    say_layout_runs_here_once(fmt::format("the page layout helper {} was not found", kHelperName));
    return failure(LayoutFailure::unavailable);
  }
  thread_local LayoutHelper helper;
  if (Status ready = helper.ready(*path); !ready) {
    say_layout_runs_here_once(ready.error());
    return failure(LayoutFailure::unavailable);
  }

  const int width = pixGetWidth(binary);
  const int height = pixGetHeight(binary);
  const layout_wire::RequestHeader request{
      .width = static_cast<uint32_t>(width),
      .height = static_cast<uint32_t>(height),
      .words_per_line = static_cast<uint32_t>(pixGetWpl(binary))};
  const size_t rows = size_t{request.words_per_line} * request.height * sizeof(l_uint32);
  const int fd = helper.fd();
  if (Io io = send_all(fd, &request, sizeof request, until); io != Io::done) {
    return exchange_failed(helper, io);
  }
  if (Io io = send_all(fd, pixGetData(binary), rows, until); io != Io::done) {
    return exchange_failed(helper, io);
  }
  layout_wire::ResponseHeader answer;
  if (Io io = receive_exact(fd, &answer, sizeof answer, until); io != Io::done) {
    return exchange_failed(helper, io);
  }
  if (answer.magic != layout_wire::kResponseMagic || answer.size > layout_wire::kMaxResponseSize) {
    helper.end();
    return failure(LayoutFailure::failed, "the page layout process gave an unreadable answer");
  }
  std::vector<std::byte> body(answer.size);
  if (Io io = receive_exact(fd, body.data(), body.size(), until); io != Io::done) {
    return exchange_failed(helper, io);
  }
  Result<std::vector<LineLayout>> lines = layout_wire::decode_layout(body, width, height);
  if (!lines) {
    helper.end();
    return failure(LayoutFailure::failed, std::move(lines.error()));
  }
  return std::move(*lines);
}

}  // namespace quorin::vision_bridge
