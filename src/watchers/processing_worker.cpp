#include "watchers/processing_worker.h"

#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include "core/text.h"
#include "watchers/processing_queue.h"
#include "watchers/processing_runs.h"

namespace quorin {
namespace {

constexpr int kStabilityAttempts = 75;
constexpr std::chrono::milliseconds kStabilityPause{200};

bool old_enough(const FileMetadata& metadata) {
  if (!metadata.modified) return false;
  const auto age = std::chrono::system_clock::now() - *metadata.modified;
  return std::chrono::duration_cast<std::chrono::seconds>(age).count() >= 1;
}

void run_worker(Receiver<FileProcessingJob> receiver, AppHandle app, QuorinDatabase database,
                VisionAnalysisService ai, std::shared_ptr<std::atomic<bool>> running,
                std::shared_ptr<PendingPaths> pending,
                std::shared_ptr<SharedScanState> scan_state) {
  while (std::optional<FileProcessingJob> job = receiver.recv()) {
    if (running->load(std::memory_order_acquire)) {
      try {
        // The read that found the file settled is the metadata handed to the store, so a file
        // older than a second costs one metadata read and one store lookup.
        if (std::optional<FileMetadata> settled = wait_for_stable_file_metadata(job->path)) {
          process_settled_file(app, database, ai, job->path, *settled, job->analyze_with_ai);
        }
      } catch (const std::exception& error) {
        // Nothing stops the worker but the end of its queue.
        app.emit("folder-watcher-error", error.what());
      }
    }
    FileProcessingQueue::remove_queued_path(*pending, job->path);
    bool is_scanning = false;
    {
      auto state = scan_state->lock();
      is_scanning = !state.was_poisoned() && state->is_scanning;
    }
    emit_folder_scan_progress(app, *pending, is_scanning);
  }
}

}  // namespace

Status FileProcessingQueue::start(Receiver<FileProcessingJob> receiver, AppHandle app,
                                  QuorinDatabase database, VisionAnalysisService ai,
                                  std::shared_ptr<std::atomic<bool>> running,
                                  std::shared_ptr<PendingPaths> pending,
                                  std::shared_ptr<SharedScanState> scan_state) {
  try {
    std::thread(run_worker, std::move(receiver), std::move(app), std::move(database), std::move(ai),
                std::move(running), std::move(pending), std::move(scan_state))
        .detach();
  } catch (const std::system_error& error) {
    return fail("{}", error.what());
  }
  return {};
}

bool wait_for_stable_file(const std::filesystem::path& path) {
  return wait_for_stable_file_metadata(path).has_value();
}

std::optional<FileMetadata> wait_for_stable_file_metadata(const std::filesystem::path& path) {
  uint64_t previous_size = 0;
  bool previous_read = false;  // the previous attempt read the metadata
  bool seen_unchanged_once = false;
  for (int attempt = 0; attempt < kStabilityAttempts; ++attempt) {
    Result<FileMetadata> metadata = read_file_metadata(path);
    if (!metadata) {
      seen_unchanged_once = false;
      previous_read = false;
      std::this_thread::sleep_for(kStabilityPause);
      continue;
    }
    if (!metadata->is_regular_file) return std::nullopt;
    const uint64_t size = metadata->length;
    if (size == 0) {
      seen_unchanged_once = false;
      previous_read = true;
      previous_size = 0;
      std::this_thread::sleep_for(kStabilityPause);
      continue;
    }
    if (old_enough(*metadata)) return metadata.value();
    if (previous_read && previous_size == size) {
      if (seen_unchanged_once) return metadata.value();
      seen_unchanged_once = true;
    } else {
      seen_unchanged_once = false;
    }
    previous_read = true;
    previous_size = size;
    std::this_thread::sleep_for(kStabilityPause);
  }
  return std::nullopt;
}

void process_discovered_file(const AppHandle& app, const QuorinDatabase& database,
                             const VisionAnalysisService& ai, const std::filesystem::path& path,
                             bool analyze_with_ai) {
  if (!is_watched_folder_file(path)) return;
  Result<FileMetadata> metadata = read_file_metadata(path);
  if (!metadata) {
    app.emit("folder-watcher-error", fmt::format("Could not read file metadata for {}: {}",
                                                 path_text(path), metadata.error()));
    return;
  }
  process_settled_file(app, database, ai, path, *metadata, analyze_with_ai);
}

void process_settled_file(const AppHandle& app, const QuorinDatabase& database,
                          const VisionAnalysisService& ai, const std::filesystem::path& path,
                          const FileMetadata& metadata, bool analyze_with_ai) {
  if (!is_watched_folder_file(path) || !metadata.is_regular_file) return;
  Result<std::optional<WatchedFilePersistResult>> persisted =
      database.persist_watched_file(path, metadata);
  if (!persisted) {
    app.emit("folder-watcher-error", persisted.error());
    return;
  }
  if (!*persisted) return;
  WatchedFilePersistResult& stored = **persisted;
  if (stored.created) {
    app.emit("memory-object-created", stored.record.to_json());
    if (is_supported_image_extension(path)) {
      run_ocr_for_memory_object(app, database, ai, path, stored.record.id, analyze_with_ai);
    }
  } else if (stored.updated) {
    app.emit("memory-object-updated", stored.record.to_json());
  }
}

}  // namespace quorin
