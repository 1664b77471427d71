#pragma once
// AppState: the one piece of application state the shell manages and hands to every command.
// It joins the store handle with the folder watcher, and carries the AI service (a value: the
// gateway base URL and the secret store) that the watcher and the analysis runs need.
//
// Safe for concurrent access: the store handle is only a path, and the watcher sits behind a
// poisoning lock. That lock is the outermost of the system; the pipeline's threads never take
// it. A poisoned lock is never cleared: every watcher operation then answers
// "Folder watcher state is unavailable." for the rest of the process.

#include <string>
#include <string_view>

#include "ai/vision_analysis_service.h"
#include "core/mutex.h"
#include "core/result.h"
#include "shell/app_handle.h"
#include "sqlite/quorin_database.h"
#include "sqlite/records.h"
#include "watchers/folder_watcher.h"

namespace quorin {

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
};

}  // namespace quorin
