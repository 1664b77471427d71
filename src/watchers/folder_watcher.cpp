#include "watchers/folder_watcher.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/exception_text.h"
#include "core/held_threads_env.h"
#include "core/text.h"
#include "watchers/file_event_handler.h"
#include "watchers/folder_scan.h"
#include "watchers/processing_runs.h"

namespace quorin {

OrderedJson WatcherStatus::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["folderPath"] = folder_path ? OrderedJson(*folder_path) : OrderedJson(nullptr);
  out["isRunning"] = is_running;
  out["isScanning"] = is_scanning;
  out["pendingFiles"] = pending_files;
  return out;
}

FolderWatcher::~FolderWatcher() { retire(active_); }

FolderWatcher::FolderWatcher(FolderWatcher&& other) noexcept : active_(std::move(other.active_)) {
  other.active_.reset();
}

FolderWatcher& FolderWatcher::operator=(FolderWatcher&& other) noexcept {
  if (this != &other) {
    retire(active_);
    active_ = std::move(other.active_);
    other.active_.reset();
  }
  return *this;
}

void FolderWatcher::retire(std::optional<Active>& active) {
  if (!active) return;
  active->queue.stop();
  // Destroying the event watcher joins its thread. Its handler takes only the queue's own short
  // locks, never one held here, so this cannot deadlock.
  active.reset();
}

Result<WatcherStatus> FolderWatcher::start(const AppHandle& app, QuorinDatabase database,
                                           std::filesystem::path folder,
                                           bool analyze_existing_with_ai, VisionAnalysisService ai,
                                           std::shared_ptr<const Env> env) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    return fail("{} is not a folder.", path_text(folder));
  }

  auto [queue, receiver] = FileProcessingQueue::create(app, kFileProcessingQueueCapacity, env,
                                                       std::make_shared<QuorinDatabase>(database));
  // Whatever fails below stops the new queue, so its worker and scanner end.
  struct StopUnlessKept {
    const FileProcessingQueue& queue;
    bool kept = false;
    ~StopUnlessKept() {
      if (!kept) queue.stop();
    }
  } new_queue{queue};

  if (Status worker =
          FileProcessingQueue::start(std::move(receiver), app, std::move(database), std::move(ai),
                                     queue.running, queue.pending, queue.scan_state, env);
      !worker) {
    return fail("Could not create folder watcher: {}", worker.error());
  }

  Result<std::unique_ptr<FileEventWatcher>> event_watcher =
      create_file_event_watcher([queue = queue, folder = folder](Result<FileEvent> event) {
        try {
          handle_file_event(queue, folder, event);
        } catch (...) {
          try {
            queue.app.emit("folder-watcher-error",
                           fmt::format("Could not handle a file event in {}: {}", path_text(folder),
                                       describe_current_exception()));
          } catch (...) {
          }
        }
      });
  if (!event_watcher) return fail("Could not create folder watcher: {}", event_watcher.error());
  if (Status watching = (*event_watcher)->watch_non_recursive(folder); !watching) {
    return fail("Could not watch folder {}: {}", path_text(folder), watching.error());
  }

  // The scanner (the initial scan and every rescan) is started while the old watch still runs,
  // so a thread that cannot be started fails the start with the old watch as it was; its body
  // is held until the old watch is retired, so no event of the new scan comes while the old
  // queue still runs.
  const auto held = std::make_shared<HeldThreadsEnv>(env);
  struct AbandonUnlessReleased {
    const HeldThreadsEnv& held;
    ~AbandonUnlessReleased() { held.abandon(); }  // after release(), nothing
  } scanner_hold{*held};
  // Only the scanner's copy of the queue has it; once released it is the queue's env itself.
  FileProcessingQueue scanner_queue = queue;
  scanner_queue.env = held;
  if (Status scanner = start_folder_scanner(scanner_queue, folder, analyze_existing_with_ai);
      !scanner) {
    return fail("Could not create folder watcher: {}", scanner.error());
  }

  new_queue.kept = true;
  retire(active_);
  active_.emplace(Active{queue, folder, std::move(*event_watcher)});
  held->release();
  return status();
}

WatcherStatus FolderWatcher::status() const {
  if (!active_) return WatcherStatus{};
  const auto [count, scanning] = active_->queue.progress();
  return WatcherStatus{path_text(active_->folder), active_->event_watcher->watching(), scanning,
                       count};
}

void enqueue_memory_object_processing(const AppHandle& app, QuorinDatabase database,
                                      std::filesystem::path local_path, MemoryObjectRecord record,
                                      VisionAnalysisService ai) {
  const std::string memory_object_id = record.id;
  // The worker leaves an object alone that this run already works on.
  claim_memory_object_for_this_run(app, memory_object_id);
  try {
    std::thread([app = app, database, local_path = std::move(local_path),
                 record = std::move(record), ai = std::move(ai)] {
      try {
        run_ocr_for_memory_object(app, database, ai, local_path, record.id, true);
      } catch (...) {
        report_unexpected_run_failure(app, database, record.id);
      }
    }).detach();
  } catch (const std::system_error& error) {
    emit_vision_analysis_failed(app, database, memory_object_id,
                                fmt::format("Could not start the analysis: {}", error.what()));
  }
}

}  // namespace quorin
