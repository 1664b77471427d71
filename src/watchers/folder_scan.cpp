#include "watchers/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/exception_text.h"
#include "core/text.h"
#include "core/utf8.h"
#include "sqlite/file_facts.h"
#include "sqlite/quorin_database.h"
#include "watchers/processing_runs.h"
#include "watchers/unfinished_objects.h"

namespace quorin {
namespace {

// Seconds and nanoseconds: before the epoch sorts below the epoch, as a time should.
using ModifiedKey = std::pair<int64_t, int64_t>;

// What the store says of a listed image, before it is queued.
enum class StoreView {
  kDone,      // stored under its name as it is now, with nothing left to do, or a file the worker
              // would drop at its first read (empty, and so for a second): no job
  kUnstored,  // a regular file the store does not hold under its name: a job, and remembered
  kUnknown,   // the store could not be read for it: a job, as the worker meets the same; a
              // remembered file stays remembered
  kToDo,      // anything else is queued for the worker to decide: a changed file, work an
              // earlier run left undone, a name it reports
};

// One image of the listing with the one stat a scan makes of it (links followed).
struct ListedImage {
  ModifiedKey modified{0, 0};  // the epoch when the stat failed
  std::filesystem::path path;
  std::optional<FileMetadata> metadata;
  // Of the stat, or of the link itself where it leads nowhere; absent when nothing is there.
  std::optional<FolderEntrySignature> signature;
  StoreView view = StoreView::kToDo;
};

void take_stat(ListedImage& image, const struct stat& info) {
  image.modified = {static_cast<int64_t>(info.st_mtim.tv_sec),
                    static_cast<int64_t>(info.st_mtim.tv_nsec)};
  image.metadata = file_metadata_from_stat(info);
  image.signature = folder_entry_signature(info);
}

// A link that leads nowhere has a signature of its own, so a new link there counts as a change.
void take_link_stat(ListedImage& image, const struct stat& info) {
  image.signature = folder_entry_signature(info);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The supported, visible images in listing order. A stat relative to the open folder has the
// kernel resolve one name instead of the whole path.
std::vector<ListedImage> list_folder_images(const std::filesystem::path& folder) {
  std::vector<ListedImage> images;
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return images;
  // The end of the listing and a failed read both end the pass with what was read so far.
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::filesystem::path path = folder / name;
    if (!is_watched_folder_file(path) || !is_supported_image_extension(path)) continue;
    ListedImage& image = images.emplace_back();
    image.path = std::move(path);
    struct stat info;
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, 0) == 0) {
      take_stat(image, info);
    } else if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      take_link_stat(image, info);
    }
  }
  return images;
}

// Ascending stable sort, then a reversal: newest first, ties in reverse listing order.
void order_newest_first(std::vector<ListedImage>& images) {
  std::stable_sort(images.begin(), images.end(),
                   [](const auto& a, const auto& b) { return a.modified < b.modified; });
  std::reverse(images.begin(), images.end());
}

// What the store holds, looked up for one pass; without a store every regular image counts as
// unstored, and one that cannot be read leaves every image to the worker. A full pass (given the
// folder) also knows the folder's entries noted as never storable: one met as it was noted is
// left alone, one met for the first time or changed is queued once and noted.
class StoreViews {
 public:
  explicit StoreViews(const FileProcessingQueue& queue,
                      const std::filesystem::path* folder = nullptr)
      : queue_(queue) {
    if (!queue.database) return;
    if (auto reader = queue.database->read_known_watched_files()) {
      reader_.emplace(std::move(*reader));
    } else {
      unreadable_ = true;
      return;
    }
    if (folder == nullptr) return;
    if (auto entries = queue.database->unstorable_folder_entries(*folder)) {
      for (UnstorableFolderEntry& entry : *entries) {
        noted_.emplace(std::move(entry.path), entry.signature);
      }
      tracks_unstorable_ = true;
    }
  }
  StoreView of(const ListedImage& image);
  // Ends the read, then forgets the noted entries this pass did not meet as they were, and notes
  // those met anew. A failure leaves the notes as they were: the next pass queues them again.
  void finish();

 private:
  StoreView never_storable(const ListedImage& image);
  bool met_as_noted(const ListedImage& image);

  const FileProcessingQueue& queue_;
  std::optional<KnownWatchedFileReader> reader_;
  bool unreadable_ = false;
  bool tracks_unstorable_ = false;
  std::unordered_map<std::string, FolderEntrySignature> noted_;
  std::unordered_set<std::string> kept_;
  std::vector<UnstorableFolderEntry> to_note_;
};

bool StoreViews::met_as_noted(const ListedImage& image) {
  const auto found = noted_.find(image.path.native());
  if (found == noted_.end() || found->second != *image.signature) return false;
  kept_.insert(found->first);
  return true;
}

// Not a regular file, a link that leads nowhere, or a name that is not UTF-8: the worker drops
// it (reporting a name once), and nothing but a change of the entry alters that.
StoreView StoreViews::never_storable(const ListedImage& image) {
  if (!tracks_unstorable_) return StoreView::kToDo;
  if (met_as_noted(image)) return StoreView::kDone;
  to_note_.push_back(UnstorableFolderEntry{image.path.native(), *image.signature});
  return StoreView::kToDo;
}

void StoreViews::finish() {
  reader_.reset();
  if (!tracks_unstorable_) return;
  std::vector<std::string> forget;
  for (const auto& [path, signature] : noted_) {
    if (!kept_.contains(path)) forget.push_back(path);
  }
  if (forget.empty() && to_note_.empty()) return;
  (void)queue_.database->update_unstorable_folder_entries(forget, to_note_);
}

// An empty file that has not changed for a second: the worker ends its job at the first read
// (nothing is writing it), so a pass does not queue it until it changes. A write makes it
// non-empty or new again, and brings a file event besides. One whose time lies a second or
// more ahead of the clock is no file being written either (a write would set the time to now).
bool is_settled_empty_file(const FileMetadata& metadata, const Env& env) {
  if (metadata.length != 0 || !metadata.modified) return false;
  const auto age = env.wall_now() - *metadata.modified;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(age).count();
  return seconds >= 1 || seconds <= -1;
}

StoreView StoreViews::of(const ListedImage& image) {
  if (!image.signature) return StoreView::kToDo;  // gone since the listing: ends at once
  if (!image.metadata || !image.metadata->is_regular_file || !is_valid_utf8(image.path.native())) {
    return never_storable(image);
  }
  if (is_settled_empty_file(*image.metadata, *queue_.env)) return StoreView::kDone;
  if (unreadable_) return StoreView::kUnknown;
  if (!reader_) return StoreView::kUnstored;
  Result<std::optional<KnownWatchedFile>> known = reader_->find(image.path, *image.metadata);
  if (!known) return StoreView::kUnknown;
  // One the store found it could not read (noted then) stays out until it changes.
  if (!*known) return met_as_noted(image) ? StoreView::kDone : StoreView::kUnstored;
  const bool done = (*known)->unchanged &&
                    (!(*known)->work_left || is_claimed_for_this_run(queue_.app, (*known)->id));
  return done ? StoreView::kDone : StoreView::kToDo;
}

// Sends each image that is not pending, in order, and reports each one that became a job.
void queue_images(const FileProcessingQueue& queue, const std::vector<ListedImage>& images,
                  bool analyze_with_ai) {
  for (const ListedImage& image : images) {
    if (!queue.prepare_enqueue(image.path)) continue;
    if (queue.sender.send(FileProcessingJob{image.path, analyze_with_ai}) == SendStatus::kSent) {
      queue.emit_progress();
    } else {
      FileProcessingQueue::remove_queued_path(*queue.pending, image.path);
    }
  }
}

void run_one_pass(const FileProcessingQueue& queue, const std::filesystem::path& folder,
                  bool analyze_with_ai) {
  std::vector<ListedImage> images = list_folder_images(folder);
  std::vector<std::filesystem::path> unstored;
  // Stored files stay out of the channel: a pass over a library costs one stat and one lookup
  // per file, and the worker and the events see only what is to be done. The read ends before
  // the first send, which may wait.
  {
    // In the order of the store's path index, so its pages are read once each, one after
    // another, instead of in the listing's hash order.
    std::vector<ListedImage*> by_path;
    by_path.reserve(images.size());
    for (ListedImage& image : images) by_path.push_back(&image);
    std::sort(by_path.begin(), by_path.end(), [](const ListedImage* a, const ListedImage* b) {
      return a->path.native() < b->path.native();
    });
    StoreViews views(queue, &folder);
    for (ListedImage* image : by_path) {
      image->view = views.of(*image);
      // One the store could not answer about may be unstored too.
      if (image->view == StoreView::kUnstored || image->view == StoreView::kUnknown) {
        unstored.push_back(image->path);
      }
    }
    views.finish();
  }
  std::erase_if(images, [](const ListedImage& image) { return image.view == StoreView::kDone; });
  fail_unfinished_objects_whose_file_is_gone(queue, unstored);
  {
    std::lock_guard<std::mutex> lock(queue.unstored->mutex);
    queue.unstored->paths = std::move(unstored);
  }
  order_newest_first(images);
  queue_images(queue, images, analyze_with_ai);
}

}  // namespace

std::vector<std::filesystem::path> list_folder_images_newest_first(
    const std::filesystem::path& folder) {
  std::vector<ListedImage> images = list_folder_images(folder);
  order_newest_first(images);
  std::vector<std::filesystem::path> paths;
  paths.reserve(images.size());
  for (ListedImage& image : images) paths.push_back(std::move(image.path));
  return paths;
}

void run_removal_check(const FileProcessingQueue& queue) {
  std::vector<std::filesystem::path> remembered;
  {
    std::lock_guard<std::mutex> lock(queue.unstored->mutex);
    remembered = queue.unstored->paths;
  }
  // Each is looked at again: one that is gone or stored by now (it took an object, or was new)
  // is no copy any more and is forgotten. One the store cannot answer about stays remembered and
  // is queued, as a full pass queues it.
  std::vector<ListedImage> candidates;
  std::unordered_set<std::string> forgotten;
  {
    StoreViews views(queue);
    for (std::filesystem::path& path : remembered) {
      ListedImage image;
      image.path = std::move(path);
      struct stat info;
      if (::stat(image.path.c_str(), &info) == 0) take_stat(image, info);
      const StoreView view = views.of(image);
      if (view == StoreView::kUnstored || view == StoreView::kUnknown) {
        candidates.push_back(std::move(image));
      } else {
        forgotten.insert(image.path.native());
      }
    }
  }
  if (!forgotten.empty()) {
    std::lock_guard<std::mutex> lock(queue.unstored->mutex);
    std::erase_if(queue.unstored->paths, [&](const std::filesystem::path& path) {
      return forgotten.contains(path.native());
    });
  }
  {
    std::vector<std::filesystem::path> unstored;
    unstored.reserve(candidates.size());
    for (const ListedImage& image : candidates) unstored.push_back(image.path);
    fail_unfinished_objects_whose_file_is_gone(queue, unstored);
  }
  order_newest_first(candidates);
  queue_images(queue, candidates, false);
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

// What fell due: the rescan (with its generation), the removal check, or both.
struct DueWork {
  std::optional<uint64_t> rescan_generation;
  bool removal_check = false;
};

// The next due work, after waiting for it; none once the queue stopped.
std::optional<DueWork> wait_for_due_work(RescanTimer& timer, const Env& env) {
  std::unique_lock<std::mutex> lock(timer.mutex);
  for (;;) {
    if (timer.stopped) return std::nullopt;
    std::optional<Env::Clock::time_point> next = timer.due;
    if (timer.removal_check_due && (!next || *timer.removal_check_due < *next)) {
      next = timer.removal_check_due;
    }
    if (!next) {
      env.wait(timer.changed, lock);
      continue;
    }
    const Env::Clock::time_point now = env.now();
    if (now >= *next) break;
    env.wait_for(timer.changed, lock, *next - now);
  }
  const Env::Clock::time_point now = env.now();
  DueWork work;
  if (timer.due && now >= *timer.due) {
    work.rescan_generation = timer.generation;
    timer.due.reset();
  }
  if (timer.removal_check_due && now >= *timer.removal_check_due) {
    work.removal_check = true;
    timer.removal_check_due.reset();
  }
  return work;
}

void run_removal_check_reporting_failures(const FileProcessingQueue& queue,
                                          const std::filesystem::path& folder) {
  try {
    run_removal_check(queue);
  } catch (...) {
    try {
      queue.app.emit("folder-watcher-error",
                     fmt::format("Could not scan folder {}: {}", path_text(folder),
                                 describe_current_exception()));
    } catch (...) {
    }
  }
}

void run_folder_scanner(const FileProcessingQueue& queue, const std::filesystem::path& folder,
                        std::optional<bool> initial_scan_with_ai) {
  if (initial_scan_with_ai) run_scans_reporting_failures(queue, folder, *initial_scan_with_ai);
  while (std::optional<DueWork> work = wait_for_due_work(*queue.rescan, *queue.env)) {
    // A later event has moved the rescan on (possibly of another queue): only its rescan runs.
    if (work->rescan_generation &&
        *work->rescan_generation == FOLDER_RESCAN_GENERATION.load(std::memory_order_seq_cst)) {
      run_scans_reporting_failures(queue, folder, false);
    }
    // After the rescan, so the files it queues are not queued again.
    if (work->removal_check) run_removal_check_reporting_failures(queue, folder);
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

namespace {

// Wakes the scanner after a change of the timer, starting it first for a queue that has none
// (one that no watcher started). One that cannot be started leaves the timer as it is; the next
// request tries again.
void wake_scanner(const FileProcessingQueue& queue, const std::filesystem::path& folder,
                  bool start_scanner) {
  queue.rescan->changed.notify_all();
  if (!start_scanner) return;
  if (!start_scanner_thread(queue, folder, std::nullopt)) {
    std::lock_guard<std::mutex> lock(queue.rescan->mutex);
    queue.rescan->scanner_started = false;
  }
}

// Under the timer's lock: whether the caller is to start the scanner (and now counts as having).
bool claim_scanner_start(RescanTimer& timer) {
  const bool start = !timer.scanner_started && !timer.stopped;
  if (start) timer.scanner_started = true;
  return start;
}

}  // namespace

void request_folder_rescan(const FileProcessingQueue& queue, const std::filesystem::path& folder,
                           uint64_t generation) {
  bool start_scanner = false;
  {
    std::lock_guard<std::mutex> lock(queue.rescan->mutex);
    queue.rescan->due = queue.env->now() + kFolderRescanDelay;
    queue.rescan->generation = generation;
    start_scanner = claim_scanner_start(*queue.rescan);
  }
  wake_scanner(queue, folder, start_scanner);
}

void request_removal_check(const FileProcessingQueue& queue, const std::filesystem::path& folder) {
  bool start_scanner = false;
  {
    std::lock_guard<std::mutex> lock(queue.rescan->mutex);
    queue.rescan->removal_check_due = queue.env->now() + kFolderRescanDelay;
    start_scanner = claim_scanner_start(*queue.rescan);
  }
  wake_scanner(queue, folder, start_scanner);
}

}  // namespace quorin
