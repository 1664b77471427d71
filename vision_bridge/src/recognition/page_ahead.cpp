#include "recognition/page_ahead.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "layout/layout_process.h"

namespace quorin::vision_bridge {
namespace {

// One image asked for ahead, from its request until it is taken or dropped.
struct Slot {
  enum class State { waiting, running, done };
  uint64_t id = 0;
  std::string path;
  std::thread::id owner;
  FileIdentity identity;
  std::vector<uint8_t> bytes;        // until the preparing thread takes them
  std::optional<PreparedPage> page;  // once done; nothing when it could not be prepared
  State state = State::waiting;
};

// The preparing thread and the one slot it works on. Made on first use; its thread is started
// with the first request and ended at exit.
class PagePreparer {
 public:
  PagePreparer() : stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Made before this object, so still there while the thread ends at exit.
    (void)layout_helper_found();
  }

  ~PagePreparer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      stop_running_layout();
      work_.notify_all();
      finished_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    if (stop_fd_ >= 0) ::close(stop_fd_);
  }

  void request(std::string path, FileIdentity identity, std::vector<uint8_t> bytes) {
    std::optional<Slot> replaced;
    std::lock_guard lock(mutex_);
    if (stopping_ || !thread_started()) return;
    replaced = release_slot();
    slot_ = Slot{.id = ++last_id_,
                 .path = std::move(path),
                 .owner = std::this_thread::get_id(),
                 .identity = identity,
                 .bytes = std::move(bytes)};
    work_.notify_all();
  }

  std::optional<PreparedPage> take(std::string_view path, const FileIdentity& identity) {
    std::optional<Slot> mine;
    {
      std::unique_lock lock(mutex_);
      if (!slot_ || slot_->owner != std::this_thread::get_id()) return std::nullopt;
      if (slot_->path != path || slot_->identity != identity) {
        mine = release_slot();  // dropped, after the lock
      } else {
        const uint64_t id = slot_->id;
        finished_.wait(lock, [&] {
          return stopping_ || !slot_ || slot_->id != id || slot_->state == Slot::State::done;
        });
        if (slot_ && slot_->id == id && slot_->state == Slot::State::done) {
          mine = release_slot();
          return std::move(mine->page);
        }
      }
    }
    return std::nullopt;
  }

  void drop(std::string_view path) {
    std::optional<Slot> dropped;
    std::lock_guard lock(mutex_);
    if (slot_ && slot_->owner == std::this_thread::get_id() && slot_->path == path) {
      dropped = release_slot();
    }
  }

 private:
  // Takes the slot out, stopping its layout if it is under way. Called with the mutex held; the
  // caller lets it go after the lock, so no image is freed under it.
  std::optional<Slot> release_slot() {
    if (slot_ && slot_->state == Slot::State::running) stop_running_layout();
    return std::exchange(slot_, std::nullopt);
  }

  // The running layout ends its helper at once; the signal is cleared before the next one.
  void stop_running_layout() {
    if (stop_fd_ < 0) return;
    const uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
  }

  void clear_stop() {
    if (stop_fd_ < 0) return;
    uint64_t count = 0;
    (void)!::read(stop_fd_, &count, sizeof count);
  }

  // Called with the mutex held.
  bool thread_started() {
    if (thread_.joinable()) return true;
    try {
      thread_ = std::thread([this] { work(); });
    } catch (...) {
      return false;  // nothing is prepared; every image is read as it comes
    }
    return true;
  }

  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      work_.wait(lock,
                 [&] { return stopping_ || (slot_ && slot_->state == Slot::State::waiting); });
      if (stopping_) return;
      clear_stop();
      slot_->state = Slot::State::running;
      const uint64_t id = slot_->id;
      std::vector<uint8_t> bytes = std::move(slot_->bytes);
      lock.unlock();

      std::optional<PreparedPage> page;
      try {
        PixPtr grey = decode_image_bytes(bytes);
        bytes = {};
        if (grey) page = prepare_page(std::move(grey), stop_fd_);
      } catch (...) {
        page.reset();  // the recognition reads the file itself
      }

      lock.lock();
      if (slot_ && slot_->id == id) {
        slot_->page = std::move(page);
        slot_->state = Slot::State::done;
        finished_.notify_all();
      } else if (page) {
        // Dropped while it was prepared: freed without the lock.
        lock.unlock();
        page.reset();
        lock.lock();
      }
    }
  }

  const int stop_fd_;
  std::mutex mutex_;
  std::condition_variable work_;      // a slot is waiting, or the preparer stops
  std::condition_variable finished_;  // a slot is done, or the preparer stops
  std::optional<Slot> slot_;
  uint64_t last_id_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

PagePreparer& preparer() {
  static PagePreparer instance;
  return instance;
}

}  // namespace

void prepare_page_ahead(const char* path) {
  if (path == nullptr || !layout_helper_found()) return;
  std::optional<OpenedFile> file = open_image_file(path);
  if (!file) return;
  std::optional<std::vector<uint8_t>> bytes = read_opened_file(*file);
  if (!bytes) return;
  preparer().request(path, file->identity, std::move(*bytes));
}

std::optional<PreparedPage> take_page_prepared_ahead(std::string_view path,
                                                     const FileIdentity& identity) {
  return preparer().take(path, identity);
}

void drop_page_prepared_ahead(std::string_view path) { preparer().drop(path); }

}  // namespace quorin::vision_bridge
