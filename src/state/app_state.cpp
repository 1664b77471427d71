/*
 * Implements AppState's folder watcher and analysis operations. Each watcher operation takes the
 * watcher lock and gives the same fixed message when that lock is poisoned. Configuring stores the
 * folder first and then starts the watcher on the canonical path the store answers. Deletion
 * removes a file-backed object's local file before its record. Analysis checks the AI service, the
 * object type and the file, then marks the record, emits it and queues the background run.
 */
#include "state/app_state.h"

#include <filesystem>
#include <system_error>

#include "core/text.h"

namespace quorin {
namespace {

constexpr const char* kWatcherUnavailable = "Folder watcher state is unavailable.";

// Only these two source kinds have their local file deleted along with the record.
bool is_file_backed(std::string_view source_kind) {
  return source_kind == "watched_folder" || source_kind == "duplicate";
}

bool is_regular_file(const std::string& path) {
  // Filesystem errors are swallowed and count as "not a regular file", so an unreadable path is
  // reported as missing.
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

Result<WatcherStatus> AppState::start_watcher(const AppHandle& app, std::string folder_path,
                                              bool analyze_existing_with_ai) const {
  auto guard = watcher.lock();
  if (guard.was_poisoned()) return fail(kWatcherUnavailable);
  return guard->start(app, database, std::filesystem::path(std::move(folder_path)),
                      analyze_existing_with_ai, ai);
}

Result<WatcherStatus> AppState::watcher_status() const {
  auto guard = watcher.lock();
  if (guard.was_poisoned()) return fail(kWatcherUnavailable);
  return guard->status();
}

Result<WatcherStatus> AppState::configure_watched_folder(const AppHandle& app,
                                                         std::string_view folder_path,
                                                         bool analyze_existing_with_ai) const {
  // The folder is stored before the watcher lock is asked for, so it stays stored even when
  // starting fails.
  auto canonical = database.configure_watched_folder(folder_path);
  if (!canonical) return pass_error(canonical);
  return start_watcher(app, std::move(*canonical), analyze_existing_with_ai);
}

Status AppState::delete_memory_object(std::string_view memory_object_id) const {
  auto target = database.memory_object_delete_target(memory_object_id);
  if (!target) return pass_error(target);
  // A file-backed record with no local path skips the file step and is still hard-deleted.
  if (is_file_backed(target->source_kind) && target->local_path) {
    auto deleted = QuorinDatabase::delete_local_file(*target->local_path);
    if (!deleted) return deleted;
  }
  return database.hard_delete_memory_object(memory_object_id);
}

Result<MemoryObjectRecord> AppState::analyze_memory_object(
    const AppHandle& app, std::string_view memory_object_id) const {
  if (!ai.is_available()) return fail("Quorin AI is not connected.");

  auto record = database.memory_object(memory_object_id);
  if (!record) return record;

  if (record->object_type != "image" && record->object_type != "screenshot") {
    return fail("Only images can be analyzed with Quorin AI.");
  }
  if (!is_regular_file(record->local_path)) {
    return fail("Image file was not found at {}.", lossy_utf8(record->local_path));
  }

  // The record is marked only after every check passes, so a rejected request leaves it untouched.
  // The marked record is emitted before the run is queued.
  auto marked = database.mark_memory_object_processing(memory_object_id);
  if (!marked) return marked;
  app.emit("memory-object-updated", marked->to_json());
  enqueue_memory_object_processing(app, database, record->local_path, *marked, ai);
  return marked;
}

}  // namespace quorin
