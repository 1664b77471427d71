#include "watchers/processing_worker.h"

#include <chrono>
#include <exception>
#include <set>
#include <utility>

#include "core/exception_text.h"
#include "core/text.h"
#include "core/utf8.h"
#include "ocr/ocr_service.h"
#include "watchers/processing_queue.h"
#include "watchers/processing_runs.h"
#include "watchers/unfinished_objects.h"

namespace quorin {
namespace {

constexpr int kStabilityAttempts = 75;
constexpr std::chrono::milliseconds kStabilityPause{200};

// The memory of the settle wait between two reads.
struct SettleState {
  uint64_t previous_size = 0;
  bool previous_read = false;  // the previous attempt read the metadata
  bool seen_unchanged_once = false;
};

enum class SettleStep { kSettled, kGiveUp, kWaitMore };

bool old_enough(const FileMetadata& metadata, const Env& env) {
  if (!metadata.modified) return false;
  const auto age = env.wall_now() - *metadata.modified;
  return std::chrono::duration_cast<std::chrono::seconds>(age).count() >= 1;
}

SettleStep after_failed_read(const std::filesystem::path& path, SettleState& state) {
  if (is_gone_or_unresolvable(path)) return SettleStep::kGiveUp;
  state.seen_unchanged_once = false;
  state.previous_read = false;
  return SettleStep::kWaitMore;
}

// An empty file that has not changed for a second is not being written: waiting for it would only
// hold every later file up. A write brings a new file event, and so a new job.
SettleStep after_empty_read(const FileMetadata& metadata, const Env& env, SettleState& state) {
  if (old_enough(metadata, env)) return SettleStep::kGiveUp;
  state.seen_unchanged_once = false;
  state.previous_read = true;
  state.previous_size = 0;
  return SettleStep::kWaitMore;
}

// Three reads in a row with the same non-zero size.
SettleStep after_sized_read(uint64_t size, SettleState& state) {
  SettleStep step = SettleStep::kWaitMore;
  if (state.previous_read && state.previous_size == size) {
    if (state.seen_unchanged_once) step = SettleStep::kSettled;
    state.seen_unchanged_once = true;
  } else {
    state.seen_unchanged_once = false;
  }
  state.previous_read = true;
  state.previous_size = size;
  return step;
}

SettleStep settle_step(const std::filesystem::path& path, const Result<FileMetadata>& metadata,
                       const Env& env, SettleState& state) {
  if (!metadata) return after_failed_read(path, state);
  if (!metadata->is_regular_file) return SettleStep::kGiveUp;
  if (metadata->length == 0) return after_empty_read(*metadata, env, state);
  if (old_enough(*metadata, env)) return SettleStep::kSettled;
  return after_sized_read(metadata->length, state);
}

// A name that is not valid UTF-8 would be stored as lossy text, which two names can share.
bool has_utf8_path(const std::filesystem::path& path) { return is_valid_utf8(path.native()); }

std::string invalid_name_message(const std::filesystem::path& path) {
  return fmt::format("Skipped {}: its name is not valid UTF-8.", path_text(path));
}

// Whether the job's image can be prepared while earlier jobs are read: an image that has settled
// at its first read, as the settle wait decides.
bool can_prepare_ahead(const FileProcessingJob& job, const Env& env) {
  if (!has_utf8_path(job.path) || !is_watched_folder_file(job.path) ||
      !is_supported_image_extension(job.path)) {
    return false;
  }
  Result<FileMetadata> metadata = read_file_metadata(job.path);
  return metadata && metadata->is_regular_file && metadata->length != 0 &&
         old_enough(*metadata, env);
}

// The images of the jobs the worker takes next that can be prepared ahead, among as many jobs as
// the bridge prepares.
std::vector<std::filesystem::path> next_images_to_prepare(
    const Receiver<FileProcessingJob>& receiver, const std::atomic<bool>& running,
    const Env& env) {
  std::vector<std::filesystem::path> images;
  if (!running.load(std::memory_order_acquire)) return images;
  for (FileProcessingJob& next : receiver.peek_front(OcrService::images_prepared_ahead())) {
    if (can_prepare_ahead(next, env)) images.push_back(std::move(next.path));
  }
  return images;
}

// One job of the worker: wait, store, recognise. A name reported once is skipped silently after.
void run_job(const AppHandle& app, const QuorinDatabase& database, const VisionAnalysisService& ai,
             const Env& env, const FileProcessingJob& job,
             std::set<std::filesystem::path>& reported_names, const NextImageHint& next_image) {
  if (!has_utf8_path(job.path)) {
    if (reported_names.insert(job.path).second) {
      app.emit("folder-watcher-error", invalid_name_message(job.path));
    }
    return;
  }
  // The read that found the file settled is the metadata handed to the store, so a file older
  // than a second costs one metadata read and one store lookup.
  if (std::optional<FileMetadata> settled = wait_for_stable_file_metadata(job.path, env)) {
    process_settled_file(app, database, ai, job.path, *settled, job.analyze_with_ai, next_image);
  }
}

void run_worker(Receiver<FileProcessingJob> receiver, AppHandle app, QuorinDatabase database,
                VisionAnalysisService ai, std::shared_ptr<std::atomic<bool>> running,
                std::shared_ptr<PendingPaths> pending, std::shared_ptr<SharedScanState> scan_state,
                std::shared_ptr<const Env> env) {
  std::set<std::filesystem::path> reported_names;
  // The images asked to be prepared during the last recognition, each until its own job is over.
  std::set<std::filesystem::path> asked_ahead;
  const NextImageHint next_image = [&] {
    std::vector<std::filesystem::path> next = next_images_to_prepare(receiver, *running, *env);
    asked_ahead.insert(next.begin(), next.end());
    return next;
  };
  while (std::optional<FileProcessingJob> job = receiver.recv()) {
    if (running->load(std::memory_order_acquire)) {
      try {
        run_job(app, database, ai, *env, *job, reported_names, next_image);
      } catch (...) {
        // Nothing stops the worker but the end of its queue.
        try {
          app.emit("folder-watcher-error",
                   fmt::format("Could not process {}: {}", path_text(job->path),
                               describe_current_exception()));
        } catch (...) {
        }
      }
    }
    // Prepared for this job and not used (a known file, one that changed, a failure on the way,
    // a watch that was replaced).
    if (asked_ahead.erase(job->path) > 0) OcrService::drop_prepared_image(job->path);
    FileProcessingQueue::remove_queued_path(*pending, job->path);
    bool is_scanning = false;
    {
      auto state = scan_state->lock();
      is_scanning = !state.was_poisoned() && state->is_scanning;
    }
    emit_folder_scan_progress(app, *pending, is_scanning);
  }
}

// An object of this folder whose work an earlier run left undone, met for the first time in
// this run: a run that was interrupted ("processing"), or a recognition that failed ("failed"
// with no text stored). One that failed after its text was stored (its AI step) stays "failed":
// the user's analysis on request runs that again.
bool needs_another_run(const AppHandle& app, const MemoryObjectRecord& record) {
  const bool interrupted = record.processing_status == "processing";
  const bool recognition_failed =
      record.processing_status == "failed" && record.content_text.empty();
  return (interrupted || recognition_failed) && claim_memory_object_for_this_run(app, record.id);
}

}  // namespace

Status FileProcessingQueue::start(Receiver<FileProcessingJob> receiver, AppHandle app,
                                  QuorinDatabase database, VisionAnalysisService ai,
                                  std::shared_ptr<std::atomic<bool>> running,
                                  std::shared_ptr<PendingPaths> pending,
                                  std::shared_ptr<SharedScanState> scan_state,
                                  std::shared_ptr<const Env> env) {
  // The thread takes the receiver; shared so that the body stays copyable for the env.
  auto owned = std::make_shared<Receiver<FileProcessingJob>>(std::move(receiver));
  const Env& starter = *env;
  return starter.start_detached_thread(
      [owned, app = std::move(app), database = std::move(database), ai = std::move(ai),
       running = std::move(running), pending = std::move(pending),
       scan_state = std::move(scan_state), env = std::move(env)]() mutable {
        Receiver<FileProcessingJob> receiver = std::move(*owned);
        owned.reset();
        run_worker(std::move(receiver), std::move(app), std::move(database), std::move(ai),
                   std::move(running), std::move(pending), std::move(scan_state), std::move(env));
      });
}

bool wait_for_stable_file(const std::filesystem::path& path, const Env& env) {
  return wait_for_stable_file_metadata(path, env).has_value();
}

std::optional<FileMetadata> wait_for_stable_file_metadata(const std::filesystem::path& path,
                                                          const Env& env) {
  SettleState state;
  for (int attempt = 0; attempt < kStabilityAttempts; ++attempt) {
    Result<FileMetadata> metadata = read_file_metadata(path);
    switch (settle_step(path, metadata, env, state)) {
      case SettleStep::kSettled:
        return std::move(*metadata);
      case SettleStep::kGiveUp:
        return std::nullopt;
      case SettleStep::kWaitMore:
        break;
    }
    env.sleep_for(kStabilityPause);
  }
  return std::nullopt;
}

void process_discovered_file(const AppHandle& app, const QuorinDatabase& database,
                             const VisionAnalysisService& ai, const std::filesystem::path& path,
                             bool analyze_with_ai) {
  if (!is_watched_folder_file(path)) return;
  if (!has_utf8_path(path)) {
    app.emit("folder-watcher-error", invalid_name_message(path));
    return;
  }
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
                          const FileMetadata& metadata, bool analyze_with_ai,
                          const NextImageHint& next_image) {
  if (!is_watched_folder_file(path) || !metadata.is_regular_file) return;
  if (!has_utf8_path(path)) {
    app.emit("folder-watcher-error", invalid_name_message(path));
    return;
  }
  Result<std::optional<WatchedFilePersistResult>> persisted =
      database.persist_watched_file(path, metadata);
  if (!persisted) {
    app.emit("folder-watcher-error", persisted.error());
    return;
  }
  if (!*persisted) return;
  WatchedFilePersistResult& stored = **persisted;
  const bool image = is_supported_image_extension(path);
  if (stored.created) {
    claim_memory_object_for_this_run(app, stored.record.id);
    app.emit("memory-object-created", stored.record.to_json());
    if (image) {
      run_ocr_for_memory_object(app, database, ai, path, stored.record.id, analyze_with_ai,
                                next_image);
    }
  } else if (stored.content_changed) {
    // New content at a known path: its text is read again; its analysis stays until the user
    // asks for a new one.
    claim_memory_object_for_this_run(app, stored.record.id);
    app.emit("memory-object-updated", stored.record.to_json());
    if (image) {
      run_ocr_for_memory_object(app, database, ai, path, stored.record.id, false, next_image);
    }
  } else if (stored.updated) {
    app.emit("memory-object-updated", stored.record.to_json());
    // Moved while its work was left undone (renamed between a kill and this start): the move
    // keeps the object, and its run is taken up at the new name as it would be at the old one.
    if (image && needs_another_run(app, stored.record)) {
      run_ocr_for_memory_object(app, database, ai, path, stored.record.id, analyze_with_ai,
                                next_image);
    }
  } else if (image && needs_another_run(app, stored.record)) {
    run_ocr_for_memory_object(app, database, ai, path, stored.record.id, analyze_with_ai,
                              next_image);
  }
}

}  // namespace quorin
