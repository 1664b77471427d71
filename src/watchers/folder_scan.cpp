#include "watchers/folder_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "sqlite/file_facts.h"

namespace quorin {
namespace {

// Seconds and nanoseconds: before the epoch sorts below the epoch, as a time should.
using ModifiedKey = std::pair<int64_t, int64_t>;

ModifiedKey modified_key(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return {0, 0};
  return {static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int64_t>(info.st_mtim.tv_nsec)};
}

void run_one_pass(const FileProcessingQueue& queue, const std::filesystem::path& folder,
                  bool analyze_with_ai) {
  for (std::filesystem::path& path : list_folder_images_newest_first(folder)) {
    if (!queue.prepare_enqueue(path)) continue;
    if (queue.sender.send(FileProcessingJob{path, analyze_with_ai}) == SendStatus::kSent) {
      queue.emit_progress();
    } else {
      FileProcessingQueue::remove_queued_path(*queue.pending, path);
    }
  }
}

}  // namespace

std::vector<std::filesystem::path> list_folder_images_newest_first(
    const std::filesystem::path& folder) {
  std::vector<std::pair<ModifiedKey, std::filesystem::path>> entries;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return {};
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const std::filesystem::path& path = it->path();
    if (!is_watched_folder_file(path) || !is_supported_image_extension(path)) continue;
    entries.emplace_back(modified_key(path), path);
  }
  // Ascending stable sort, then a reversal: newest first, ties in reverse listing order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::filesystem::path> paths;
  paths.reserve(entries.size());
  for (auto it_entry = entries.rbegin(); it_entry != entries.rend(); ++it_entry) {
    paths.push_back(std::move(it_entry->second));
  }
  return paths;
}

void run_requested_folder_scans(const FileProcessingQueue& queue,
                                const std::filesystem::path& folder, bool analyze_with_ai) {
  {
    auto state = queue.scan_state->lock();
    if (state.was_poisoned()) return;
    if (state->is_scanning) {
      state->rescan_requested = true;
      return;
    }
    state->is_scanning = true;
  }
  queue.emit_progress();
  for (;;) {
    run_one_pass(queue, folder, analyze_with_ai);
    auto state = queue.scan_state->lock();
    if (state.was_poisoned()) return;
    if (state->rescan_requested && queue.running->load(std::memory_order_acquire)) {
      state->rescan_requested = false;
      continue;
    }
    state->is_scanning = false;
    break;
  }
  queue.emit_progress();
}

void schedule_folder_scan(FileProcessingQueue queue, std::filesystem::path folder,
                          std::chrono::milliseconds delay, std::optional<uint64_t> generation,
                          bool analyze_with_ai) {
  try {
    std::thread([queue = std::move(queue), folder = std::move(folder), delay, generation,
                 analyze_with_ai] {
      if (delay.count() != 0) std::this_thread::sleep_for(delay);
      if (generation && *generation != FOLDER_RESCAN_GENERATION.load(std::memory_order_seq_cst)) {
        return;
      }
      try {
        run_requested_folder_scans(queue, folder, analyze_with_ai);
      } catch (const std::exception&) {
        // A scan that fails midway ends as an unlistable folder would, so later requests scan.
        auto state = queue.scan_state->lock();
        if (!state.was_poisoned()) state->is_scanning = false;
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the scan is dropped (see the header).
  }
}

}  // namespace quorin
