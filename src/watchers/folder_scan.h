#pragma once
// Folder scans: list the watched folder and queue every supported image in it, newest first,
// so that files the file events missed still reach the worker. Scheduled rescans are debounced
// through one process-wide generation counter; scans of one queue are coalesced through its
// FolderScanState.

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

// Runs a scan on a new detached thread that owns `queue` (and so keeps the channel open until
// it ends): after `delay`, and only if `generation` is absent or still current. A thread that
// cannot be started is dropped: the next handled event schedules another rescan.
void schedule_folder_scan(FileProcessingQueue queue, std::filesystem::path folder,
                          std::chrono::milliseconds delay, std::optional<uint64_t> generation,
                          bool analyze_with_ai);

// Runs the scan on the calling thread, or hands it to the scan of this queue that is already
// running (which then makes one more pass). Blocks while the channel is full.
void run_requested_folder_scans(const FileProcessingQueue& queue,
                                const std::filesystem::path& folder, bool analyze_with_ai);

// The supported, visible image paths of the folder, newest first (modification time with links
// followed; equal times in reverse listing order; unreadable times last). Empty when the folder
// cannot be listed.
std::vector<std::filesystem::path> list_folder_images_newest_first(
    const std::filesystem::path& folder);

}  // namespace quorin
