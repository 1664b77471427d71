#pragma once
// The platform's file-event watcher as the pipeline sees it: events of a few kinds for one
// folder, delivered to a handler on the watcher's own event thread. The Linux implementation
// is inotify (inotify_event_source.cpp); another platform adds its own beside it.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/result.h"

namespace quorin {

enum class FileEventKind {
  kAny,     // unspecified change
  kAccess,  // read or opened without change
  kCreate,  // an entry appeared
  kModify,  // content, metadata or name changed (an entry moved in counts as renamed to)
  kRemove,  // an entry is gone under this name
  kOther,   // anything else, chiefly the "events were lost" signal with `rescan` set
};

struct FileEvent {
  FileEventKind kind = FileEventKind::kAny;
  std::vector<std::filesystem::path> paths;
  // Events were lost (the kernel queue overflowed): the folder must be listed again.
  bool rescan = false;
};

// Called on the watcher's event thread, one call at a time, with an event or an error text.
using FileEventHandler = std::function<void(Result<FileEvent>)>;

// Owns its event thread. Destroying it stops delivery and joins the thread, so it must not be
// destroyed from inside its own handler, and the handler must not wait on a lock held by
// whoever destroys it.
class FileEventWatcher {
 public:
  virtual ~FileEventWatcher() = default;

  // Watches the folder itself and its direct entries, not its sub-folders.
  virtual Status watch_non_recursive(const std::filesystem::path& folder) = 0;

  // Every folder given is watched, or its path followed until a folder stands there again;
  // false once a path leads to nothing that can be watched (nothing of it would be seen again).
  virtual bool watching() const { return true; }
};

// The file-event watcher of this platform, with its event thread running. Fails with the
// platform's error text.
Result<std::unique_ptr<FileEventWatcher>> create_file_event_watcher(FileEventHandler handler);

}  // namespace quorin
