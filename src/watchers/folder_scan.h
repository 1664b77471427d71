#pragma once
// Folder scans: list the watched folder and queue every supported image in it, newest first,
// so that files the file events missed still reach the worker. Each queue has one scanner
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
