#pragma once
// AppState: the one piece of application state the shell manages and hands to every command.
// It joins the store handle with the folder watcher, and carries the AI service (a value: the
// gateway base URL and the secret store) that the watcher and the analysis runs need.
//
// Safe for concurrent access: the store handle is only a path, and the watcher sits behind a
// poisoning lock. That lock is the outermost of the system; the pipeline's threads never take
// it. A poisoned lock is never cleared: every watcher operation then answers
// "Folder watcher state is unavailable." for the rest of the process.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "ai/vision_analysis_service.h"
#include "core/mutex.h"
#include "core/result.h"
#include "model/records.h"
#include "shell/app_handle.h"
#include "sqlite/quorin_database.h"
#include "watchers/folder_watcher.h"

namespace quorin {

// The desktop's side of dragging and sharing files, handed in by the caller (the GTK
// integrations in the product), so that the state needs no window toolkit.
using FileDragStarter = std::function<Status(const AppHandle&, std::span<const std::string>)>;
using FileSharer = std::function<Status(const AppHandle&, const std::string&)>;

struct AppState {
  QuorinDatabase database;
  VisionAnalysisService ai;
  mutable Mutex<FolderWatcher> watcher;

  AppState(QuorinDatabase database_handle, VisionAnalysisService ai_service)
      : database(std::move(database_handle)), ai(std::move(ai_service)) {}

  // Starts (or replaces) the watcher on the folder, holding the watcher lock throughout.
  Result<WatcherStatus> start_watcher(const AppHandle& app, std::string folder_path,
                                      bool analyze_existing_with_ai) const;

  // The watcher's status; an empty watcher gives its empty status. Fails only on a poisoned lock.
  Result<WatcherStatus> watcher_status() const;

  // Stores the folder as the active watched folder, then watches its canonical path. A watcher
  // that cannot start leaves the new folder stored.
  Result<WatcherStatus> configure_watched_folder(const AppHandle& app, std::string_view folder_path,
                                                 bool analyze_existing_with_ai) const;

  // Deletes the object's file (for file-backed sources) and then its record. A file that cannot
  // be deleted keeps the record.
  Status delete_memory_object(std::string_view memory_object_id) const;

  // Marks an image object as processing, reports it and starts a text recognition and AI run for
  // it in the background. Answers the marked record.
  Result<MemoryObjectRecord> analyze_memory_object(const AppHandle& app,
                                                   std::string_view memory_object_id) const;

  // Resolves every object's file (the first failure ends it: a store message, or "File was not
  // found at {}.") before the drag starts with the files in the identifiers' order.
  Status start_memory_object_file_drag(const AppHandle& app,
                                       std::span<const std::string> memory_object_ids,
                                       const FileDragStarter& start_file_drag) const;

  // Shares the object's file ("Image file was not found at {}." when it is gone). The title is
  // accepted and not used.
  Status share_memory_object(const AppHandle& app, std::string_view memory_object_id,
                             std::string_view title, const FileSharer& share_file) const;
};

}  // namespace quorin
