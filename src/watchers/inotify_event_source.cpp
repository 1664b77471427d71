#include "watchers/inotify_event_source.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/system_error.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace quorin {
namespace {

// Every watch is added with IN_MASK_ADD: one inode has one watch per inotify descriptor, so a
// folder that serves two purposes (a watched folder that is also the parent of another one's
// link, say) must keep the events of both.
constexpr uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO |
                                IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_MASK_ADD;
// While a watched folder is gone: what tells that the next folder on its path has come back,
// or that the watched ancestor itself went.
constexpr uint32_t kAncestorMask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;
// The folder holding a link on the way to the watched folder: the link replaced, retargeted or
// removed, or the folder itself gone.
constexpr uint32_t kLinkParentMask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;
// The watch no longer stands for the folder at its path: it was deleted, moved away (the watch
// would follow the moved folder) or unmounted.
constexpr uint32_t kLostMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
// Links followed while resolving one path, as the kernel's own limit.
constexpr int kMaxLinkHops = 40;
// Resolutions in a row when each one found the path changed again under it.
constexpr int kMaxFollowRounds = 8;

// A link on the way to the watched folder, by the watch of the folder that holds it.
struct LinkStep {
  int parent_wd = -1;
  std::string name;
};

// Where a path leads now: the folder it names with every link on the way resolved (it may not
// exist), and the links passed on the way there.
struct Resolution {
  std::filesystem::path target;
  std::vector<std::pair<std::filesystem::path, std::string>> links;  // (holding folder, name)
};

// Resolves the path component by component as the kernel would, noting each link; a component
// that does not exist ends the walk, and the rest of the path is taken as it is written.
Resolution resolve(const std::filesystem::path& given) {
  Resolution resolution;
  std::error_code error;
  const std::filesystem::path path =
      given.is_absolute() ? given : std::filesystem::absolute(given, error);
  std::vector<std::string> rest;
  for (const auto& part : path.relative_path()) rest.push_back(part.native());
  std::reverse(rest.begin(), rest.end());
  std::filesystem::path reached = "/";
  int hops = 0;
  while (!rest.empty()) {
    const std::string part = std::move(rest.back());
    rest.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      reached = reached.parent_path();
      continue;
    }
    const std::filesystem::path next = reached / part;
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0) {
      reached = next;
      break;
    }
    if (!S_ISLNK(info.st_mode) || ++hops > kMaxLinkHops) {
      reached = next;
      continue;
    }
    resolution.links.emplace_back(reached, part);
    std::string target(static_cast<size_t>(PATH_MAX), '\0');
    const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
    if (length <= 0) {
      reached = next;
      break;
    }
    target.resize(static_cast<size_t>(length));
    const std::filesystem::path link_target(target);
    if (link_target.is_absolute()) reached = "/";
    std::vector<std::string> inner;
    for (const auto& inner_part : link_target.relative_path()) inner.push_back(inner_part.native());
    for (auto it = inner.rbegin(); it != inner.rend(); ++it) rest.push_back(*it);
  }
  std::filesystem::path target = reached;
  for (auto it = rest.rbegin(); it != rest.rend(); ++it) target /= *it;
  resolution.target = target.lexically_normal();
  return resolution;
}

// One watched folder, followed by its path: the inotify watch follows an inode, so when the
// folder goes, the nearest folder above where the path leads that exists is watched until the
// path leads to a folder again, which is then watched in its place. Each link on the way is
// watched by the folder that holds it, so a link replaced, retargeted or made to lead to a new
// folder is followed as well.
struct FollowedFolder {
  std::filesystem::path folder;
  int folder_wd = -1;    // while the folder is watched
  int ancestor_wd = -1;  // while it is gone
  std::filesystem::path ancestor;
  std::filesystem::path target;  // where the path leads, links resolved
  std::vector<LinkStep> links;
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
    FollowedFolder followed{folder};
    watch_links(followed, resolve(folder));
    const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), kWatchMask);
    if (wd < 0) {
      const int error = errno;
      release_links(followed);
      return fail("{}", errno_text(error));
    }
    followed.folder_wd = wd;
    followed_.push_back(std::move(followed));
    return {};
  }

  bool watching() const override {
    std::lock_guard<std::mutex> lock(watches_mutex_);
    for (const FollowedFolder& followed : followed_) {
      if (followed.folder_wd < 0 && followed.ancestor_wd < 0) return false;
    }
    return true;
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
        // Lost events may have named a link or a folder on the way: look at every path again.
        std::vector<std::filesystem::path> changed;
        {
          std::lock_guard<std::mutex> lock(watches_mutex_);
          for (FollowedFolder& followed : followed_) {
            if (refollow(followed)) changed.push_back(followed.folder);
          }
        }
        for (FileEvent& event : file_events_for_inotify_mask(record.mask, {})) {
          handler_(std::move(event));
        }
        for (const auto& folder : changed) {
          handler_(FileEvent{FileEventKind::kModify, {folder}, false});
        }
        continue;
      }
      // The name is NUL-padded to `len`; strnlen keeps only its bytes.
      const std::string entry =
          record.len > 0 ? std::string(name, ::strnlen(name, record.len)) : std::string();
      // One watch may serve several followed folders, each in its own way.
      std::vector<std::filesystem::path> reported;
      std::vector<std::filesystem::path> watched_again;
      {
        std::lock_guard<std::mutex> lock(watches_mutex_);
        const bool lost = (record.mask & kLostMask) != 0;
        for (FollowedFolder& followed : followed_) {
          bool changed = false;
          if (followed.folder_wd == record.wd) {
            reported.push_back(followed.folder);
            if (lost) {
              forget(followed.folder_wd, record.mask);
              changed = true;
            }
          }
          if (followed.ancestor_wd == record.wd &&
              (lost || (!entry.empty() && entry == next_step(followed)))) {
            if (lost) forget(followed.ancestor_wd, record.mask);
            changed = true;
          }
          for (LinkStep& link : followed.links) {
            if (link.parent_wd != record.wd || !(lost || entry == link.name)) continue;
            if (lost) forget(link.parent_wd, record.mask);
            changed = true;
          }
          if (changed && refollow(followed)) watched_again.push_back(followed.folder);
        }
      }
      for (const auto& folder : reported) {
        std::filesystem::path path = folder;
        if (!entry.empty()) path /= entry;
        for (FileEvent& event : file_events_for_inotify_mask(record.mask, path)) {
          handler_(std::move(event));
        }
      }
      // Another folder at the watched path: a change of the watched root, whose rescan queues
      // what it holds.
      for (const auto& folder : watched_again) {
        handler_(FileEvent{FileEventKind::kModify, {folder}, false});
      }
    }
  }

  // Under the watches' lock. Whether another role of any followed folder still uses the watch.
  bool in_use(int wd) const {
    for (const FollowedFolder& followed : followed_) {
      if (followed.folder_wd == wd || followed.ancestor_wd == wd) return true;
      for (const LinkStep& link : followed.links) {
        if (link.parent_wd == wd) return true;
      }
    }
    return false;
  }

  // Ends one role of a watch, and the watch itself when nothing else uses it (the kernel has
  // already ended one that reports IN_IGNORED; its own IN_IGNORED then names a descriptor that
  // nothing holds).
  void forget(int& wd, uint32_t mask) {
    if (wd < 0) return;
    const int ended = wd;
    wd = -1;
    if ((mask & IN_IGNORED) == 0 && !in_use(ended)) ::inotify_rm_watch(inotify_.get(), ended);
  }

  void release_links(FollowedFolder& followed) {
    std::vector<LinkStep> links = std::move(followed.links);
    followed.links.clear();
    for (LinkStep& link : links) forget(link.parent_wd, 0);
  }

  // Watches the folder holding each link on the way, before anything beyond it is watched, so
  // no change of a link goes unseen.
  void watch_links(FollowedFolder& followed, const Resolution& resolution) {
    followed.target = resolution.target;
    for (const auto& [parent, name] : resolution.links) {
      const int wd = ::inotify_add_watch(inotify_.get(), parent.c_str(), kLinkParentMask);
      if (wd >= 0) followed.links.push_back(LinkStep{wd, name});
    }
  }

  // The name in the watched ancestor that leads on towards where the path leads.
  static std::string next_step(const FollowedFolder& followed) {
    if (followed.ancestor_wd < 0) return {};
    const std::filesystem::path rest = followed.target.lexically_relative(followed.ancestor);
    return rest.empty() ? std::string() : rest.begin()->native();
  }

  // Under the watches' lock. Looks at where the path leads now and watches that: the folder when
  // there is one (true when it is another than before), else the nearest folder above where it
  // leads that exists; each link on the way by the folder that holds it. The new watches are
  // added before the old ones end, so a watch that stays is never dropped in between. A step
  // that appeared before the watch above it was set is taken at once. A path that leads to no
  // watchable folder at all is left.
  bool refollow(FollowedFolder& followed) {
    const int before = followed.folder_wd;
    for (int round = 0; round < kMaxFollowRounds; ++round) {
      FollowedFolder next{followed.folder};
      watch_links(next, resolve(followed.folder));
      const int wd = ::inotify_add_watch(inotify_.get(), followed.folder.c_str(), kWatchMask);
      if (wd >= 0) {
        next.folder_wd = wd;
      } else {
        std::filesystem::path ancestor = next.target.parent_path();
        for (;;) {
          next.ancestor_wd = ::inotify_add_watch(inotify_.get(), ancestor.c_str(), kAncestorMask);
          if (next.ancestor_wd >= 0 || ancestor == ancestor.parent_path()) break;
          ancestor = ancestor.parent_path();
        }
        next.ancestor = ancestor;
      }
      FollowedFolder previous = std::exchange(followed, std::move(next));
      forget(previous.folder_wd, 0);
      forget(previous.ancestor_wd, 0);
      release_links(previous);
      if (followed.folder_wd >= 0) return followed.folder_wd != before;
      if (followed.ancestor_wd < 0) return false;
      // The next step appeared (a folder or a link) before its watch was set: look again.
      struct stat info {};
      const std::filesystem::path step = followed.ancestor / next_step(followed);
      if (next_step(followed).empty() || ::lstat(step.c_str(), &info) != 0) return false;
      if (!S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode)) return false;
    }
    return false;
  }

  UniqueFd inotify_;
  UniqueFd wake_;
  FileEventHandler handler_;
  mutable std::mutex watches_mutex_;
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
