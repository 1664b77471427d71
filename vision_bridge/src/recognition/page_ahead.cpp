#include "recognition/page_ahead.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "layout/layout_process.h"
#include "recognition/line_threads.h"

namespace quorin::vision_bridge {
namespace {

// One image asked for ahead, from its request until it is taken or dropped.
struct Slot {
  enum class State { waiting, preparing, reading, done };
  uint64_t id = 0;
  std::string path;
  std::thread::id owner;
  EngineOptions options;
  State state = State::waiting;
  size_t worker = 0;                      // its preparing thread, from `preparing` on
  std::optional<FileIdentity> identity;   // once its file is open
  std::shared_ptr<LinesAhead> reading;    // while its lines are read
  std::optional<LinesReadAhead> outcome;  // once done; nothing: the file is read afresh
};

bool same_options(const EngineOptions& a, const EngineOptions& b) {
  return a.accurate == b.accurate && a.language_correction == b.language_correction;
}

// The preparing threads and the images they work on. Made by the first request, after the line
// threads (so it is gone before them at exit); each thread has its own layout helper.
class PagePreparer {
 public:
  explicit PagePreparer(size_t threads) {
    // Made before this object, so still there while the threads end at exit.
    (void)layout_helper_found();
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < threads; ++i) {
      const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (stop_fd < 0) break;
      try {
        threads_.emplace_back([this, i] { work(i); });
      } catch (...) {
        ::close(stop_fd);
        break;  // fewer images ahead; every image is still read
      }
      stop_fds_.push_back(stop_fd);
    }
  }

  ~PagePreparer() {
    std::list<Slot> gone;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      while (!slots_.empty()) release(slots_.begin(), gone);
      work_.notify_all();
      changed_.notify_all();
    }
    for (std::thread& thread : threads_) thread.join();
    for (int fd : stop_fds_) ::close(fd);
  }

  void request(std::string_view current, const std::vector<std::string>& next_paths,
               EngineOptions options) {
    std::list<Slot> dropped;  // freed after the lock
    std::lock_guard lock(mutex_);
    if (stopping_ || threads_.empty()) return;
    std::vector<std::string_view> wanted;
    for (const std::string& path : next_paths) {
      if (wanted.size() == images_prepared_ahead()) break;
      if (path != current && std::ranges::find(wanted, path) == wanted.end()) wanted.push_back(path);
    }
    const std::thread::id me = std::this_thread::get_id();
    for (auto it = slots_.begin(); it != slots_.end();) {
      const auto here = it++;
      // Only a thread that asks for images takes the preparing threads from the others.
      if (here->owner != me && wanted.empty()) continue;
      const bool keep = here->owner == me &&
                        (here->path == current ||
                         (std::ranges::find(wanted, here->path) != wanted.end() &&
                          same_options(here->options, options)));
      if (!keep) release(here, dropped);
    }
    for (std::string_view path : wanted) {
      const bool asked = std::ranges::any_of(slots_, [&](const Slot& s) { return s.path == path; });
      if (!asked) {
        slots_.push_back(
            Slot{.id = ++last_id_, .path = std::string(path), .owner = me, .options = options});
      }
    }
    work_.notify_all();
  }

  std::optional<LinesReadAhead> take(std::string_view path, const FileIdentity& identity,
                                     EngineOptions options) {
    std::list<Slot> mine;  // freed after the lock
    std::unique_lock lock(mutex_);
    auto found = find_own(path);
    if (found == slots_.end()) return std::nullopt;
    const uint64_t id = found->id;
    if (!same_options(found->options, options)) {
      release(found, mine);
      return std::nullopt;
    }
    // Its file opened, or nothing could be prepared.
    if (!wait_for(lock, id, [](const Slot& s) { return s.identity || s.state == Slot::State::done; })) {
      return std::nullopt;
    }
    found = find_id(id);
    if (found->identity && *found->identity != identity) {
      release(found, mine);  // another file is at the path now
      return std::nullopt;
    }
    if (!wait_for(lock, id, [](const Slot& s) { return s.state >= Slot::State::reading; })) {
      return std::nullopt;
    }
    found = find_id(id);
    if (found->state == Slot::State::reading) {
      const std::shared_ptr<LinesAhead> reading = found->reading;
      lock.unlock();
      reading->join();
      lock.lock();
    }
    if (!wait_for(lock, id, [](const Slot& s) { return s.state == Slot::State::done; })) {
      return std::nullopt;
    }
    found = find_id(id);
    std::optional<LinesReadAhead> outcome = std::move(found->outcome);
    mine.splice(mine.end(), slots_, found);
    return outcome;
  }

  void drop(std::string_view path) {
    std::list<Slot> dropped;
    std::lock_guard lock(mutex_);
    if (auto found = find_own(path); found != slots_.end()) release(found, dropped);
  }

 private:
  using Slots = std::list<Slot>;

  Slots::iterator find_own(std::string_view path) {
    const std::thread::id me = std::this_thread::get_id();
    return std::ranges::find_if(slots_,
                                [&](const Slot& s) { return s.owner == me && s.path == path; });
  }

  Slots::iterator find_id(uint64_t id) {
    return std::ranges::find_if(slots_, [&](const Slot& s) { return s.id == id; });
  }

  // Waits until the slot `id` meets `ready`; false when it was dropped (or the preparer stops)
  // first.
  template <typename Ready>
  bool wait_for(std::unique_lock<std::mutex>& lock, uint64_t id, Ready ready) {
    changed_.wait(lock, [&] {
      const auto found = find_id(id);
      return stopping_ || found == slots_.end() || ready(*found);
    });
    const auto found = find_id(id);
    return !stopping_ && found != slots_.end() && ready(*found);
  }

  // Takes the slot out into `into`, stopping its layout or its lines if they are under way. Called
  // with the mutex held; the caller frees `into` after the lock, so no image is freed under it.
  void release(Slots::iterator slot, Slots& into) {
    if (slot->state == Slot::State::preparing) {
      const uint64_t one = 1;
      (void)!::write(stop_fds_[slot->worker], &one, sizeof one);
    } else if (slot->state == Slot::State::reading && slot->reading) {
      slot->reading->cancel();
    }
    into.splice(into.end(), slots_, slot);
    changed_.notify_all();
  }

  void clear_stop(size_t worker) {
    uint64_t count = 0;
    (void)!::read(stop_fds_[worker], &count, sizeof count);
  }

  void work(size_t worker) {
    std::unique_lock lock(mutex_);
    while (true) {
      Slots::iterator slot;
      work_.wait(lock, [&] {
        slot = std::ranges::find_if(slots_,
                                    [](const Slot& s) { return s.state == Slot::State::waiting; });
        return stopping_ || slot != slots_.end();
      });
      if (stopping_) return;
      clear_stop(worker);
      slot->state = Slot::State::preparing;
      slot->worker = worker;
      const uint64_t id = slot->id;
      const std::string path = slot->path;
      const EngineOptions options = slot->options;
      lock.unlock();

      std::optional<LinesReadAhead> outcome;
      try {
        outcome = prepare(worker, id, path, options);
      } catch (...) {
        outcome.reset();  // the recognition reads the file itself
      }

      lock.lock();
      if (auto found = find_id(id); found != slots_.end()) {
        found->outcome = std::move(outcome);
        found->reading.reset();
        found->state = Slot::State::done;
        changed_.notify_all();
      } else if (outcome) {
        // Dropped while it was prepared: freed without the lock.
        lock.unlock();
        outcome.reset();
        lock.lock();
      }
    }
  }

  // Reads, decodes, lays out and reads the lines of one image, on preparing thread `worker`.
  std::optional<LinesReadAhead> prepare(size_t worker, uint64_t id, const std::string& path,
                                        EngineOptions options) {
    std::optional<OpenedFile> file = open_image_file(path.c_str());
    if (!file) return std::nullopt;
    {
      std::lock_guard lock(mutex_);
      if (auto found = find_id(id); found != slots_.end()) found->identity = file->identity;
      changed_.notify_all();
    }
    std::optional<std::vector<uint8_t>> bytes = read_opened_file(*file);
    file.reset();
    PixPtr grey = bytes ? decode_image_bytes(*bytes) : nullptr;
    bytes.reset();
    if (!grey) return std::nullopt;
    std::optional<PreparedPage> page = prepare_page(std::move(grey), stop_fds_[worker]);
    if (!page) return std::nullopt;
    LinesReadAhead read;
    read.read = read_prepared_lines_ahead(
        std::move(*page), options, id,
        [&](std::shared_ptr<LinesAhead> reading) {
          std::lock_guard lock(mutex_);
          auto found = find_id(id);
          if (stopping_ || found == slots_.end()) {
            reading->cancel();
            return;
          }
          found->reading = std::move(reading);
          found->state = Slot::State::reading;
          changed_.notify_all();
        },
        read.lines, read.error);
    return read;
  }

  std::mutex mutex_;
  std::condition_variable work_;     // a slot is waiting, or the preparer stops
  std::condition_variable changed_;  // a slot moved on or went, or the preparer stops
  Slots slots_;
  uint64_t last_id_ = 0;
  bool stopping_ = false;
  std::vector<int> stop_fds_;  // one per thread: ends its running layout
  std::vector<std::thread> threads_;
};

std::atomic<bool> preparer_made{false};

PagePreparer& preparer() {
  static PagePreparer instance(images_prepared_ahead());
  preparer_made.store(true, std::memory_order_release);
  return instance;
}

}  // namespace

size_t images_prepared_ahead() {
  // An image asked for is ready a layout and its own lines after the request, while the worker
  // takes the ones before it in a line phase each: the more cores, the shorter that phase against
  // the one-core layout, and the more images must be under way for the line threads never to run
  // out of pages.
  return std::clamp<size_t>(2 + usable_cores() * 3 / 8, 2, 8);
}

void prepare_pages_ahead(std::string_view current, const std::vector<std::string>& next_paths,
                         EngineOptions options) {
  if (!preparer_made.load(std::memory_order_acquire)) {
    if (next_paths.empty() || !layout_helper_found()) return;
    // The line threads must exist before the preparer, and they are made after an engine.
    if (!ready_line_engines(options)) return;
  }
  preparer().request(current, next_paths, options);
}

std::optional<LinesReadAhead> take_lines_read_ahead(std::string_view path,
                                                    const FileIdentity& identity,
                                                    EngineOptions options) {
  if (!preparer_made.load(std::memory_order_acquire)) return std::nullopt;
  return preparer().take(path, identity, options);
}

void drop_page_prepared_ahead(std::string_view path) {
  if (!preparer_made.load(std::memory_order_acquire)) return;
  preparer().drop(path);
}

}  // namespace quorin::vision_bridge
