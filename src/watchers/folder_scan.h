#pragma once
// Folder scans: list the watched folder and queue, newest first, every supported image in it
// that the store does not already hold as it is, so that files the file events missed still
// reach the worker. Each queue has one scanner
// thread: it runs the initial scan and then every rescan that falls due. Rescans are debounced:
// each handled event moves the rescan to 750 ms after it, and it runs only while it still holds
// the latest value of one process-wide generation counter. Scans of one queue are coalesced
// through its FolderScanState: a request or a due rescan meeting a running scan becomes one more
// pass of it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "watchers/processing_queue.h"

namespace quorin {

// Bumped once per handled file event; a scheduled rescan runs only while it still holds the
// value it was scheduled with. Shared by every queue, a replaced watcher's included.
inline std::atomic<uint64_t> FOLDER_RESCAN_GENERATION{0};

inline constexpr std::chrono::milliseconds kFolderRescanDelay{750};

// Starts the queue's scanner thread (detached; it owns `queue`, so it keeps the channel open
// until the queue is stopped). It runs the initial scan at once, with `analyze_existing_with_ai`,
// then waits for due rescans. Fails only when the thread cannot be started.
Status start_folder_scanner(FileProcessingQueue queue, std::filesystem::path folder,
                            bool analyze_existing_with_ai);

// Moves the queue's rescan to kFolderRescanDelay from now, for `generation`, and wakes the
// scanner. Never blocks on a scan and never starts more than one thread per queue: a queue
// without a scanner (one that no watcher started) gets one here, without an initial scan; if it
// cannot be started, the rescan stays due and the next request starts it.
void request_folder_rescan(const FileProcessingQueue& queue, const std::filesystem::path& folder,
                           uint64_t generation);

// A removed image's object may go to a copy of it that stays in the folder. Moves the queue's
// removal check to kFolderRescanDelay from now and wakes the scanner (starting one as
// request_folder_rescan does); the generation is left alone, so a pending rescan still runs.
void request_removal_check(const FileProcessingQueue& queue, const std::filesystem::path& folder);

// The removal check on the calling thread: queues, newest first and without AI analysis, the
// images the last full pass found the store not to hold under their names that still are so
// (a copy then takes its removed original's object in the worker); forgets the others. Costs
// nothing per stored file. No scan events of its own: a progress event per queued file.
void run_removal_check(const FileProcessingQueue& queue);

// Runs the scan on the calling thread, or hands it to the scan of this queue that is already
// running (which then makes one more pass). A rescan of the queue that falls due while a pass
// runs is one more pass too, with no progress events between the passes. Blocks while the
// channel is full.
void run_requested_folder_scans(const FileProcessingQueue& queue,
                                const std::filesystem::path& folder, bool analyze_with_ai);

// The supported, visible image paths of the folder, newest first (modification time with links
// followed; equal times in reverse listing order; unreadable times last). Empty when the folder
// cannot be listed.
std::vector<std::filesystem::path> list_folder_images_newest_first(
    const std::filesystem::path& folder);

}  // namespace quorin
