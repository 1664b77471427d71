#include "watchers/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/exception_text.h"
#include "core/text.h"
#include "sqlite/file_facts.h"

namespace quorin {
namespace {

// Seconds and nanoseconds: before the epoch sorts below the epoch, as a time should.
using ModifiedKey = std::pair<int64_t, int64_t>;

// Read relative to the open folder, so the kernel resolves one name instead of the whole path.
ModifiedKey modified_key(int folder_fd, const char* name) {
  struct stat info;
  if (::fstatat(folder_fd, name, &info, 0) != 0) return {0, 0};
  return {static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int64_t>(info.st_mtim.tv_nsec)};
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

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
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return {};
  // The end of the listing and a failed read both end the pass with what was read so far.
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::filesystem::path path = folder / name;
    if (!is_watched_folder_file(path) || !is_supported_image_extension(path)) continue;
    entries.emplace_back(modified_key(::dirfd(dir.get()), entry->d_name), std::move(path));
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

namespace {

// A rescan that fell due while a pass ran, and still holds the latest generation, is served by
// one more pass of the running scan instead of a scan of its own. It is taken either way: a
// superseded one would not run.
bool take_due_rescan(const FileProcessingQueue& queue) {
  std::lock_guard<std::mutex> lock(queue.rescan->mutex);
  if (!queue.rescan->due || queue.env->now() < *queue.rescan->due) return false;
  queue.rescan->due.reset();
  return queue.rescan->generation == FOLDER_RESCAN_GENERATION.load(std::memory_order_seq_cst);
}

}  // namespace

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
    const bool rescan_due = take_due_rescan(queue);  // its lock is never held with scan_state
    auto state = queue.scan_state->lock();
    if (state.was_poisoned()) return;
    if ((state->rescan_requested || rescan_due) && queue.running->load(std::memory_order_acquire)) {
      state->rescan_requested = false;
      continue;
    }
    state->is_scanning = false;
    break;
  }
  queue.emit_progress();
}

namespace {

// A scan that fails midway ends as an unlistable folder would, so later requests scan again.
void run_scans_reporting_failures(const FileProcessingQueue& queue,
                                  const std::filesystem::path& folder, bool analyze_with_ai) {
  try {
    run_requested_folder_scans(queue, folder, analyze_with_ai);
  } catch (...) {
    {
      auto state = queue.scan_state->lock();
      if (!state.was_poisoned()) state->is_scanning = false;
    }
    try {
      queue.app.emit("folder-watcher-error",
                     fmt::format("Could not scan folder {}: {}", path_text(folder),
                                 describe_current_exception()));
    } catch (...) {
    }
  }
}

// The generation of the next due rescan, after waiting for it; none once the queue stopped.
std::optional<uint64_t> wait_for_due_rescan(RescanTimer& timer, const Env& env) {
  std::unique_lock<std::mutex> lock(timer.mutex);
  for (;;) {
    if (timer.stopped) return std::nullopt;
    if (!timer.due) {
      env.wait(timer.changed, lock);
      continue;
    }
    const Env::Clock::time_point now = env.now();
    if (now >= *timer.due) break;
    env.wait_for(timer.changed, lock, *timer.due - now);
  }
  timer.due.reset();
  return timer.generation;
}

void run_folder_scanner(const FileProcessingQueue& queue, const std::filesystem::path& folder,
                        std::optional<bool> initial_scan_with_ai) {
  if (initial_scan_with_ai) run_scans_reporting_failures(queue, folder, *initial_scan_with_ai);
  while (std::optional<uint64_t> generation = wait_for_due_rescan(*queue.rescan, *queue.env)) {
    // A later event has moved the rescan on (possibly of another queue): only its rescan runs.
    if (*generation != FOLDER_RESCAN_GENERATION.load(std::memory_order_seq_cst)) continue;
    run_scans_reporting_failures(queue, folder, false);
  }
}

Status start_scanner_thread(const FileProcessingQueue& queue, const std::filesystem::path& folder,
                            std::optional<bool> initial_scan_with_ai) {
  return queue.env->start_detached_thread([queue, folder, initial_scan_with_ai] {
    try {
      run_folder_scanner(queue, folder, initial_scan_with_ai);
    } catch (...) {
      // Not reached: every scan reports its own failure. The next request starts a new scanner.
      std::lock_guard<std::mutex> lock(queue.rescan->mutex);
      queue.rescan->scanner_started = false;
    }
  });
}

}  // namespace

Status start_folder_scanner(FileProcessingQueue queue, std::filesystem::path folder,
                            bool analyze_existing_with_ai) {
  {
    std::lock_guard<std::mutex> lock(queue.rescan->mutex);
    if (queue.rescan->scanner_started) return {};
    queue.rescan->scanner_started = true;
  }
  Status started = start_scanner_thread(queue, folder, analyze_existing_with_ai);
  if (!started) {
    std::lock_guard<std::mutex> lock(queue.rescan->mutex);
    queue.rescan->scanner_started = false;
  }
  return started;
}

void request_folder_rescan(const FileProcessingQueue& queue, const std::filesystem::path& folder,
                           uint64_t generation) {
  bool start_scanner = false;
  {
    std::lock_guard<std::mutex> lock(queue.rescan->mutex);
    queue.rescan->due = queue.env->now() + kFolderRescanDelay;
    queue.rescan->generation = generation;
    start_scanner = !queue.rescan->scanner_started && !queue.rescan->stopped;
    if (start_scanner) queue.rescan->scanner_started = true;
  }
  queue.rescan->changed.notify_all();
  if (!start_scanner) return;
  if (!start_scanner_thread(queue, folder, std::nullopt)) {
    // The rescan stays due; the next request tries again.
    std::lock_guard<std::mutex> lock(queue.rescan->mutex);
    queue.rescan->scanner_started = false;
  }
}

}  // namespace quorin
