/*
 * Wraps the queue's shared parts and reports their state. create() builds fresh shared state;
 * prepare_enqueue() and remove_queued_path() add and drop paths in the pending set; progress()
 * combines that set with the scan flag. The emit functions publish the result as
 * "folder-scan-progress". A poisoned lock counts as an empty set or a false flag, so progress
 * never fails.
 */
#include "watchers/processing_queue.h"

#include "sqlite/file_facts.h"

namespace quorin {

// Keys are written isScanning first; tests compare the dumped string, so this order matters.
OrderedJson FolderScanProgress::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["isScanning"] = is_scanning;
  out["pendingFiles"] = pending_files;
  return out;
}

std::pair<FileProcessingQueue, Receiver<FileProcessingJob>> FileProcessingQueue::create(
    AppHandle app, size_t capacity, std::shared_ptr<const Env> env,
    std::shared_ptr<const QuorinDatabase> database) {
  auto [sender, receiver] = bounded_channel<FileProcessingJob>(capacity);
  // The pending set and scan state start empty, running starts true, and a null database is passed
  // through unchanged.
  FileProcessingQueue queue{std::move(sender),
                            std::move(app),
                            std::make_shared<PendingPaths>(),
                            std::make_shared<SharedScanState>(),
                            std::make_shared<std::atomic<bool>>(true),
                            std::make_shared<RescanTimer>(),
                            std::move(env),
                            std::move(database),
                            std::make_shared<UnstoredFolderFiles>()};
  return {std::move(queue), std::move(receiver)};
}

void FileProcessingQueue::stop() const {
  // The release store pairs with the acquire load in prepare_enqueue, so enqueue calls that come
  // later are refused.
  running->store(false, std::memory_order_release);
  {
    // stopped is set under the timer's mutex before notify_all, so a scanner that checks it and
    // then waits on changed cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(rescan->mutex);
    rescan->stopped = true;
  }
  rescan->changed.notify_all();
}

// The cheap refusals come first; the set is locked only for paths that can be admitted, and
// insert() decides whether the path was new.
bool FileProcessingQueue::prepare_enqueue(const std::filesystem::path& path) const {
  if (!running->load(std::memory_order_acquire)) return false;
  if (!is_watched_folder_file(path)) return false;
  if (!is_supported_image_extension(path)) return false;
  auto guard = pending->lock();
  if (guard.was_poisoned()) return false;
  return guard->insert(path);
}

void FileProcessingQueue::remove_queued_path(PendingPaths& pending,
                                             const std::filesystem::path& path) {
  auto guard = pending.lock();
  if (guard.was_poisoned()) return;
  guard->erase(path);
}

namespace {

uint64_t pending_count(PendingPaths& pending) {
  auto guard = pending.lock();
  return guard.was_poisoned() ? 0 : guard->size();
}

}  // namespace

std::pair<uint64_t, bool> FileProcessingQueue::progress(PendingPaths& pending,
                                                        SharedScanState& scan_state) {
  bool is_scanning = false;
  {
    // The scan-state guard is released before pending_count() locks the pending set, so the two
    // locks are never held together.
    auto guard = scan_state.lock();
    is_scanning = !guard.was_poisoned() && guard->is_scanning;
  }
  const uint64_t count = pending_count(pending);
  // For example, 3 pending and no scan gives (3, true); 0 pending during a scan gives (0, true).
  return {count, count > 0 || is_scanning};
}

void FileProcessingQueue::emit_progress() const {
  const auto [count, scanning] = progress();
  app.emit("folder-scan-progress", FolderScanProgress{scanning, count}.to_json());
}

// Takes the scan flag from the caller instead of reading scan_state.
void emit_folder_scan_progress(const AppHandle& app, PendingPaths& pending, bool is_scanning) {
  const uint64_t count = pending_count(pending);
  app.emit("folder-scan-progress", FolderScanProgress{count > 0 || is_scanning, count}.to_json());
}

}  // namespace quorin
