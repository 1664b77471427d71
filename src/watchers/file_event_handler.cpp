#include "watchers/file_event_handler.h"

#include "sqlite/file_facts.h"
#include "watchers/folder_scan.h"

namespace quorin {
namespace {

bool is_handled(const FileEvent& event) {
  if (event.rescan) return true;
  switch (event.kind) {
    case FileEventKind::kAny:
    case FileEventKind::kCreate:
    case FileEventKind::kModify:
      return true;
    case FileEventKind::kAccess:
    case FileEventKind::kRemove:
    case FileEventKind::kOther:
      return false;
  }
  return false;
}

// A stored image may have gone from its name (deleted, or moved out of the folder) while a copy
// of it stays in the folder: the removal check hands the copies the folder holds to the worker,
// which moves the object to one. No job for the name itself, and no rescan: nothing is there to
// process, and no stored file can take the object.
bool removes_an_image(const FileEvent& event) {
  if (event.kind != FileEventKind::kRemove) return false;
  for (const std::filesystem::path& path : event.paths) {
    if (is_watched_folder_file(path) && is_supported_image_extension(path)) return true;
  }
  return false;
}

// Offers each admitted path to the channel. Never waits: a slow worker must not hold up the
// delivery of file events. A job that does not fit is picked up by the rescan.
void admit(const FileProcessingQueue& queue, const std::vector<std::filesystem::path>& paths) {
  for (const std::filesystem::path& path : paths) {
    if (!queue.prepare_enqueue(path)) continue;
    if (queue.sender.try_send(FileProcessingJob{path, true}) == SendStatus::kSent) {
      queue.emit_progress();
    } else {
      FileProcessingQueue::remove_queued_path(*queue.pending, path);
    }
  }
}

}  // namespace

void handle_file_event(const FileProcessingQueue& queue, const std::filesystem::path& folder,
                       const Result<FileEvent>& event) {
  if (!event) return;
  if (!is_handled(*event)) {
    if (removes_an_image(*event)) request_removal_check(queue, folder);
    return;
  }
  admit(queue, event->paths);
  const uint64_t generation = FOLDER_RESCAN_GENERATION.fetch_add(1, std::memory_order_seq_cst) + 1;
  request_folder_rescan(queue, folder, generation);
}

}  // namespace quorin
