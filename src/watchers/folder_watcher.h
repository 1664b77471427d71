#pragma once
// The ingestion pipeline's public surface: the watcher of the one watched folder, and the
// analysis of one memory object on request.
//
// A watch has a processing queue with its single worker thread, an initial scan and a
// file-event watcher on the folder itself (not its sub-folders). Every image saved into the
// folder becomes a memory object with its recognised text and, when the user is signed in, its
// AI analysis. Results reach the front end only as events through AppHandle::emit:
// "folder-scan-progress", "memory-object-created", "memory-object-updated",
// "folder-watcher-error", "memory-object-ai-analysis-completed" and
// "memory-object-ai-analysis-failed".
//
// Threads: FolderWatcher is not itself synchronised; the application state keeps it under its
// watcher mutex, which is the outermost lock (the pipeline's threads never take it).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ai/vision_analysis_service.h"
#include "core/env.h"
#include "core/json.h"
#include "core/result.h"
#include "model/records.h"
#include "shell/app_handle.h"
#include "sqlite/quorin_database.h"
#include "watchers/file_event.h"
#include "watchers/processing_queue.h"

namespace quorin {

// The watcher's state as commands return it: {folderPath, isRunning, isScanning, pendingFiles}.
struct WatcherStatus {
  std::optional<std::string> folder_path;  // lossy UTF-8; none when the watcher is empty
  bool is_running = false;                 // a folder is watched
  bool is_scanning = false;                // a scan runs or a path is pending
  uint64_t pending_files = 0;
  OrderedJson to_json() const;
};

class FolderWatcher {
 public:
  FolderWatcher() = default;  // empty: nothing watched
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;
  FolderWatcher(FolderWatcher&& other) noexcept;
  // Retires this watcher's active watch (as the destructor does) and takes the other's.
  FolderWatcher& operator=(FolderWatcher&& other) noexcept;
  // Stops the file events (joining their thread) and lets the queue wind down as a replaced one
  // does: its worker skips what is still queued and ends with the queue's last scan thread.
  ~FolderWatcher();

  // Watches `folder` (an existing directory, links followed), replacing any active watch, even
  // of the same folder: a new queue, worker, file-event watch and initial scan. The initial
  // scan queues the files already there, with AI analysis when analyze_existing_with_ai. `ai`
  // decides whether and how the analysis runs (file events always ask for it). `env` gives the
  // time and threads of the worker and the scanner (tests pass a faster one).
  // The old watch is retired (its queue stopped, its file events ended) before the new initial
  // scan starts. Fails with "{} is not a folder.", "Could not create folder watcher: {}" (a
  // worker, file-event or scanner thread that cannot be started) or "Could not watch folder
  // {}: {}"; the previous watch then stays as it was.
  Result<WatcherStatus> start(const AppHandle& app, QuorinDatabase database,
                              std::filesystem::path folder, bool analyze_existing_with_ai,
                              VisionAnalysisService ai,
                              std::shared_ptr<const Env> env = system_env());

  // Never fails; an empty watcher gives {null, false, false, 0}.
  WatcherStatus status() const;

  // The active queue, or null when empty. For observers such as tests that follow the worker's
  // lifetime through the queue's shared parts.
  const FileProcessingQueue* queue() const { return active_ ? &active_->queue : nullptr; }

 private:
  struct Active {
    FileProcessingQueue queue;
    std::filesystem::path folder;
    std::unique_ptr<FileEventWatcher> event_watcher;
  };
  static void retire(std::optional<Active>& active);

  std::optional<Active> active_;
};

// Starts a text recognition and AI run for one object on a new detached thread and returns at
// once; the caller has checked that AI analysis is available, marked the object "processing"
// and reported it. The run goes past the processing queue. If no thread can be started, the
// object is marked failed and the AI failure events go out.
void enqueue_memory_object_processing(const AppHandle& app, QuorinDatabase database,
                                      std::filesystem::path local_path, MemoryObjectRecord record,
                                      VisionAnalysisService ai);

}  // namespace quorin
