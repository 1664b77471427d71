#include "watchers/inotify_event_source.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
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
    watches_[wd] = folder;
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

      std::filesystem::path path;
      if ((record.mask & IN_Q_OVERFLOW) == 0) {
        std::optional<std::filesystem::path> folder = folder_for(record.wd);
        if (!folder) continue;
        path = *folder;
        // The name is NUL-padded to `len`; strnlen keeps only its bytes.
        if (record.len > 0) path /= std::string(name, ::strnlen(name, record.len));
      }
      if ((record.mask & IN_IGNORED) != 0) forget(record.wd);
      for (FileEvent& event : file_events_for_inotify_mask(record.mask, path)) {
        handler_(std::move(event));
      }
    }
  }

  std::optional<std::filesystem::path> folder_for(int wd) {
    std::lock_guard<std::mutex> lock(watches_mutex_);
    const auto found = watches_.find(wd);
    if (found == watches_.end()) return std::nullopt;
    return found->second;
  }

  void forget(int wd) {
    std::lock_guard<std::mutex> lock(watches_mutex_);
    watches_.erase(wd);
  }

  UniqueFd inotify_;
  UniqueFd wake_;
  FileEventHandler handler_;
  std::mutex watches_mutex_;
  std::map<int, std::filesystem::path> watches_;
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
