#include "watchers/file_event_handler.h"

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

}  // namespace

void handle_file_event(const FileProcessingQueue& queue, const std::filesystem::path& folder,
                       const Result<FileEvent>& event) {
  if (!event || !is_handled(*event)) return;
  for (const std::filesystem::path& path : event->paths) {
    if (!queue.prepare_enqueue(path)) continue;
    // Never wait here: a slow worker must not hold up the delivery of file events. A job that
    // does not fit is picked up by the rescan scheduled below.
    if (queue.sender.try_send(FileProcessingJob{path, true}) == SendStatus::kSent) {
      queue.emit_progress();
    } else {
      FileProcessingQueue::remove_queued_path(*queue.pending, path);
    }
  }
  const uint64_t generation = FOLDER_RESCAN_GENERATION.fetch_add(1, std::memory_order_seq_cst) + 1;
  request_folder_rescan(queue, folder, generation);
}

}  // namespace quorin
