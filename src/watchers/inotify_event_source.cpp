#include "watchers/inotify_event_source.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/system_error.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace quorin {
namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO |
                                IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;
// While a watched folder is gone: what tells that the next folder on its path has come back,
// or that the watched ancestor itself went.
constexpr uint32_t kAncestorMask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The watch no longer stands for the folder at its path: it was deleted, moved away (the watch
// would follow the moved folder) or unmounted.
constexpr uint32_t kLostMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// One watched folder, followed by its path: the inotify watch follows an inode, so when the
// folder goes, the nearest folder above it that exists is watched until the path leads to a
// folder again, which is then watched in its place.
struct FollowedFolder {
  std::filesystem::path folder;
  int folder_wd = -1;    // while the folder is watched
  int ancestor_wd = -1;  // while it is gone
  std::filesystem::path ancestor;
};

class InotifyEventSource final : public FileEventWatcher {
 public:
  InotifyEventSource(UniqueFd&& inotify, UniqueFd&& wake, FileEventHandler handler)
      : inotify_(std::move(inotify)), wake_(std::move(wake)), handler_(std::move(handler)) {}

  ~InotifyEventSource() override {
    const uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (thread_.joinable()) thread_.join();
  }

  Status start() {
    try {
      thread_ = std::thread([this] {
        try {
          run();
        } catch (...) {
          // The last guard of the thread's entry: events end, the process does not.
        }
      });
    } catch (const std::system_error& error) {
      return fail("{}", error.what());
    }
    return {};
  }

  Status watch_non_recursive(const std::filesystem::path& folder) override {
    std::lock_guard<std::mutex> lock(watches_mutex_);
    const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), kWatchMask);
    if (wd < 0) return fail("{}", errno_text(errno));
    followed_.push_back(FollowedFolder{folder, wd, -1, {}});
    return {};
  }

 private:
  void run() {
    // inotify records are aligned like struct inotify_event; 64 KiB holds hundreds of them.
    alignas(struct inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
    for (;;) {
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        handler_(fail("{}", errno_text(errno)));
        return;
      }
      if (fds[0].revents != 0) return;
      if ((fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        handler_(fail("inotify descriptor failed"));
        return;
      }
      if ((fds[1].revents & POLLIN) == 0) continue;
      const ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
      if (length < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        handler_(fail("{}", errno_text(errno)));
        return;
      }
      try {
        deliver(buffer, static_cast<size_t>(length));
      } catch (...) {
        // Nothing leaves the event thread: the batch is reported as lost, and the handler's
        // rescan finds whatever it named.
        report_lost_events();
      }
    }
  }

  void report_lost_events() noexcept {
    try {
      handler_(FileEvent{FileEventKind::kOther, {}, true});
    } catch (...) {
    }
  }

  void deliver(const char* buffer, size_t length) {
    size_t offset = 0;
    while (offset + sizeof(struct inotify_event) <= length) {
      struct inotify_event record;
      std::memcpy(&record, buffer + offset, sizeof record);
      const char* name = buffer + offset + sizeof(struct inotify_event);
      offset += sizeof(struct inotify_event) + record.len;
      if (offset > length) break;

      if ((record.mask & IN_Q_OVERFLOW) != 0) {
        for (FileEvent& event : file_events_for_inotify_mask(record.mask, {})) {
          handler_(std::move(event));
        }
        continue;
      }
      // The name is NUL-padded to `len`; strnlen keeps only its bytes.
      const std::string entry =
          record.len > 0 ? std::string(name, ::strnlen(name, record.len)) : std::string();
      std::optional<std::filesystem::path> folder;
      std::optional<std::filesystem::path> watched_again;
      {
        std::lock_guard<std::mutex> lock(watches_mutex_);
        FollowedFolder* followed = nullptr;
        for (FollowedFolder& candidate : followed_) {
          if (candidate.folder_wd == record.wd || candidate.ancestor_wd == record.wd) {
            followed = &candidate;
          }
        }
        if (followed == nullptr) continue;
        if (followed->folder_wd == record.wd) {
          folder = followed->folder;
          if ((record.mask & kLostMask) != 0) {
            release(followed->folder_wd, record.mask);
            if (follow(*followed)) watched_again = followed->folder;
          }
        } else if ((record.mask & kLostMask) != 0 ||
                   (!entry.empty() && entry == next_step(*followed))) {
          if ((record.mask & kLostMask) != 0) release(followed->ancestor_wd, record.mask);
          if (follow(*followed)) watched_again = followed->folder;
        }
      }
      if (folder) {
        std::filesystem::path path = *folder;
        if (!entry.empty()) path /= entry;
        for (FileEvent& event : file_events_for_inotify_mask(record.mask, path)) {
          handler_(std::move(event));
        }
      }
      // A folder at the watched path again: a change of the watched root, whose rescan queues
      // what it holds.
      if (watched_again) handler_(FileEvent{FileEventKind::kModify, {*watched_again}, false});
    }
  }

  // Ends a watch that no longer serves (the kernel has already ended one that reports
  // IN_IGNORED); its own IN_IGNORED then names a descriptor that nothing holds.
  void release(int& wd, uint32_t mask) {
    if ((mask & IN_IGNORED) == 0) ::inotify_rm_watch(inotify_.get(), wd);
    wd = -1;
  }

  // The name in the watched ancestor that leads on towards the folder.
  static std::string next_step(const FollowedFolder& followed) {
    if (followed.ancestor_wd < 0) return {};
    const std::filesystem::path rest = followed.folder.lexically_relative(followed.ancestor);
    return rest.empty() ? std::string() : rest.begin()->native();
  }

  // Under the watches' lock. Watches the folder when its path leads to one again (true), else
  // the nearest folder above it that exists; each step down that appeared before the watch above
  // it was set is taken at once. A path that leads to no watchable folder at all is left.
  bool follow(FollowedFolder& followed) {
    for (size_t depth = 0;;) {
      const int wd = ::inotify_add_watch(inotify_.get(), followed.folder.c_str(), kWatchMask);
      if (wd >= 0) {
        if (followed.ancestor_wd >= 0) release(followed.ancestor_wd, 0);
        followed.folder_wd = wd;
        return true;
      }
      std::filesystem::path ancestor = followed.folder.parent_path();
      int ancestor_wd = -1;
      for (;;) {
        ancestor_wd = ::inotify_add_watch(inotify_.get(), ancestor.c_str(), kAncestorMask);
        if (ancestor_wd >= 0 || ancestor == ancestor.parent_path()) break;
        ancestor = ancestor.parent_path();
      }
      if (ancestor_wd != followed.ancestor_wd && followed.ancestor_wd >= 0) {
        release(followed.ancestor_wd, 0);
      }
      followed.ancestor_wd = ancestor_wd;
      followed.ancestor = ancestor;
      if (ancestor_wd < 0) return false;
      // Only a step further down than the last look can lead on; anything else would repeat.
      const size_t reached = static_cast<size_t>(std::distance(ancestor.begin(), ancestor.end()));
      if (reached <= depth) return false;
      depth = reached;
      struct stat info {};
      const std::filesystem::path next = ancestor / next_step(followed);
      if (::stat(next.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    }
  }

  UniqueFd inotify_;
  UniqueFd wake_;
  FileEventHandler handler_;
  std::mutex watches_mutex_;
  std::vector<FollowedFolder> followed_;
  std::thread thread_;
};

}  // namespace

std::vector<FileEvent> file_events_for_inotify_mask(uint32_t mask,
                                                    const std::filesystem::path& path) {
  std::vector<FileEvent> events;
  if ((mask & IN_Q_OVERFLOW) != 0) {
    events.push_back(FileEvent{FileEventKind::kOther, {}, true});
    return events;
  }
  static constexpr std::pair<uint32_t, FileEventKind> kMapping[] = {
      {IN_CREATE, FileEventKind::kCreate},      {IN_MODIFY, FileEventKind::kModify},
      {IN_CLOSE_WRITE, FileEventKind::kModify}, {IN_ATTRIB, FileEventKind::kModify},
      {IN_MOVED_TO, FileEventKind::kModify},    {IN_DELETE, FileEventKind::kRemove},
      {IN_MOVED_FROM, FileEventKind::kRemove},  {IN_DELETE_SELF, FileEventKind::kRemove},
      {IN_MOVE_SELF, FileEventKind::kRemove},
  };
  for (const auto& [flag, kind] : kMapping) {
    if ((mask & flag) != 0) events.push_back(FileEvent{kind, {path}, false});
  }
  return events;
}

Result<std::unique_ptr<FileEventWatcher>> create_file_event_watcher(FileEventHandler handler) {
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify.valid()) return fail("{}", errno_text(errno));
  UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake.valid()) return fail("{}", errno_text(errno));
  auto source =
      std::make_unique<InotifyEventSource>(std::move(inotify), std::move(wake), std::move(handler));
  if (Status started = source->start(); !started) return pass_error(started);
  return source;
}

}  // namespace quorin
