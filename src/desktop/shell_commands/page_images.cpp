/*
 * Keeps the page's decoded images by resource id behind one mutex, and runs queued work one piece
 * at a time. keep, find, close and close_all share the map and a running count of pixel bytes.
 * keep checks that count against kMaxHeldImageBytes, and close and close_all give bytes back.
 * in_turn shares a queue and the working_ flag: the caller that finds nothing running drains the
 * queue, including work other threads add meanwhile.
 */
#include "shell_commands/page_images.h"

#include <utility>

namespace quorin::desktop {

Result<uint32_t> PageImages::keep(RgbaImage image) {
  const size_t bytes = image.pixels.size();
  std::lock_guard lock(mutex_);
  // Compared as a subtraction so that the sum cannot overflow; held_bytes_ never passes the bound,
  // so the difference never wraps.
  if (bytes > kMaxHeldImageBytes - held_bytes_) {
    return fail(
        "Could not keep the image: the page's open images would take more than {} bytes ({} MiB) "
        "of pixels; close the images it no longer needs with plugin:resources|close.",
        kMaxHeldImageBytes, kMaxHeldImageBytes / (1024 * 1024));
  }
  held_bytes_ += bytes;
  const uint32_t rid = next_resource_++;
  images_[rid] = std::make_shared<const RgbaImage>(std::move(image));
  return rid;
}

Result<HeldImage> PageImages::find(uint32_t rid) const {
  std::lock_guard lock(mutex_);
  const auto found = images_.find(rid);
  if (found == images_.end()) return fail("Resource {} does not exist.", rid);
  return found->second;
}

Result<HeldImage> PageImages::close(uint32_t rid) {
  std::lock_guard lock(mutex_);
  const auto found = images_.find(rid);
  if (found == images_.end()) return fail("Resource {} does not exist.", rid);
  held_bytes_ -= found->second->pixels.size();
  HeldImage closed = std::move(found->second);
  images_.erase(found);
  return closed;
}

void PageImages::close_all() {
  // Declared before the lock, so it is destroyed after the mutex is released and the images are
  // freed outside it.
  std::map<uint32_t, HeldImage> closed;
  std::lock_guard lock(mutex_);
  closed.swap(images_);
  held_bytes_ = 0;
}

void PageImages::in_turn(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(work));
    if (working_) return;
    working_ = true;
  }
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        working_ = false;
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    // Each piece of work answers its own failures; nothing it throws may stop the turns.
    try {
      next();
    } catch (...) {
    }
  }
}

}  // namespace quorin::desktop
