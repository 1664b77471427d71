#pragma once
// What the folder watcher does with each file event: admit the named images into the queue
// without ever blocking, and schedule a debounced rescan of the folder.

#include <filesystem>

#include "watchers/file_event.h"
#include "watchers/processing_queue.h"

namespace quorin {

// Runs on the file-event thread. Create, modify and unspecified events, and any event with the
// rescan flag, admit their paths and schedule the rescan; a removal of an image name schedules
// the removal check only (a copy left in the folder then takes the object); errors and the
// other kinds are ignored.
void handle_file_event(const FileProcessingQueue& queue, const std::filesystem::path& folder,
                       const Result<FileEvent>& event);

}  // namespace quorin
