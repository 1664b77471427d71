#pragma once
// The processing queue: a bounded channel of jobs for the single worker of one watch, with the
// set of paths that are queued or being processed, the state of the folder scans and the flag
// that turns false when the watch is replaced. Every change is reported as
// "folder-scan-progress".

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/channel.h"
#include "core/env.h"
#include "core/json.h"
#include "core/mutex.h"
#include "shell/app_handle.h"
#include "watchers/pending_paths.h"

namespace quorin {

class QuorinDatabase;
class VisionAnalysisService;

inline constexpr size_t kFileProcessingQueueCapacity = 128;

// One unit of work; the worker owns it once received.
struct FileProcessingJob {
  std::filesystem::path path;
  bool analyze_with_ai = false;
};

// The two scan flags of one queue.
struct FolderScanState {
  bool is_scanning = false;
  bool rescan_requested = false;
};

// The debounced rescan of one queue, served by the queue's one scanner thread: when the rescan
// of the latest event is due and with which generation. Under its own mutex, never held together
// with another lock of the queue; `changed` wakes the scanner.
struct RescanTimer {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Env::Clock::time_point> due;
  uint64_t generation = 0;
  // When the check for copies of removed images is due (the latest removal's), if one is.
  std::optional<Env::Clock::time_point> removal_check_due;
  bool scanner_started = false;
  bool stopped = false;  // the queue no longer runs: the scanner ends
};

// The images of the folder that the last full pass found the store not to hold under their
// names (second copies of stored files, and files that could not be stored): the only files that
// can take the object of a removed image, so the only ones a removal looks at again.
struct UnstoredFolderFiles {
  std::mutex mutex;
  std::vector<std::filesystem::path> paths;
};

using PendingPaths = Mutex<PendingPathSet>;
using SharedScanState = Mutex<FolderScanState>;

// The payload of "folder-scan-progress": {isScanning, pendingFiles}.
struct FolderScanProgress {
  bool is_scanning = false;
  uint64_t pending_files = 0;
  OrderedJson to_json() const;
};

// A cheap handle; copies share the channel and the shared parts, and each copy counts as a sender
// of the channel. Safe to copy into and use from any thread.
struct FileProcessingQueue {
  mutable Sender<FileProcessingJob> sender;  // sending does not change the handle
  AppHandle app;
  std::shared_ptr<PendingPaths> pending;
  std::shared_ptr<SharedScanState> scan_state;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<RescanTimer> rescan;
  std::shared_ptr<const Env> env;  // the time and threads of the worker and the scanner
  // The store the worker writes to, asked by the scans which files it already holds as they
  // are; none: every listed image is queued.
  std::shared_ptr<const QuorinDatabase> database;
  std::shared_ptr<UnstoredFolderFiles> unstored;

  // A new queue (empty pending set, both scan flags false, running) and the receiving side of
  // its channel, which belongs to the worker alone.
  static std::pair<FileProcessingQueue, Receiver<FileProcessingJob>> create(
      AppHandle app, size_t capacity = kFileProcessingQueueCapacity,
      std::shared_ptr<const Env> env = system_env(),
      std::shared_ptr<const QuorinDatabase> database = nullptr);

  // Starts the worker thread of a new queue (detached, never joined). It ends once every
  // sender of the channel is gone. Fails only when the thread cannot be started.
  static Status start(Receiver<FileProcessingJob> receiver, AppHandle app, QuorinDatabase database,
                      VisionAnalysisService ai, std::shared_ptr<std::atomic<bool>> running,
                      std::shared_ptr<PendingPaths> pending,
                      std::shared_ptr<SharedScanState> scan_state,
                      std::shared_ptr<const Env> env = system_env());

  // Turns `running` false for good and lets the scanner thread end, which drops its sender.
  void stop() const;

  // True when the caller may queue a job for the path: the queue runs, the path is a
  // supported, visible image file name, and it was not pending yet (it is now).
  bool prepare_enqueue(const std::filesystem::path& path) const;

  static void remove_queued_path(PendingPaths& pending, const std::filesystem::path& path);

  // (pending count, scanning): scanning while a scan runs or any path is pending. A poisoned
  // lock reads as 0 and false.
  static std::pair<uint64_t, bool> progress(PendingPaths& pending, SharedScanState& scan_state);
  std::pair<uint64_t, bool> progress() const { return progress(*pending, *scan_state); }

  // Emits "folder-scan-progress" with progress().
  void emit_progress() const;
};

// Counts the pending set and emits "folder-scan-progress" with isScanning = count > 0 or
// is_scanning.
void emit_folder_scan_progress(const AppHandle& app, PendingPaths& pending, bool is_scanning);

}  // namespace quorin
