#pragma once
// Internal: the images the page has made (plugin:image|new, from_bytes, from_path), by resource
// id, until the page closes them, and the one-at-a-time turn of the image area's long work.
//
// Decoding an image at the decoder's limit takes half a second and `rgba` of one writes a
// billion bytes of text, so that work runs off the main loop; it takes turns,
// one call at a time, so that calls asked at once cannot each hold an image's worth of memory
// in flight. What the page holds is bounded in bytes: images beyond kMaxHeldImageBytes in all
// are refused, and so is `rgba` of an image beyond kMaxRgbaAnswerBytes. Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/result.h"
#include "image_decoding/rgba_image.h"

namespace quorin::desktop {

// The RGBA bytes of every image the page holds at once: two at the decoder's limit.
inline constexpr size_t kMaxHeldImageBytes = size_t{512} * 1024 * 1024;
// The RGBA bytes that one `rgba` answers (2048 x 2048 pixels, or 2560 x 1600): as text each
// byte takes up to four characters, and handing that text to the page holds the main loop for
// about 50 ms.
inline constexpr size_t kMaxRgbaAnswerBytes = size_t{16} * 1024 * 1024;

// The RGBA bytes that `rgba` answers at once, on the main loop (512 x 512 pixels); beyond, it
// answers from the image area's turn.
inline constexpr size_t kRgbaAnswerNowBytes = size_t{1024} * 1024;

using HeldImage = std::shared_ptr<const RgbaImage>;

class PageImages {
 public:
  // The image under a new resource id; "Could not keep the image: ..." when the images held
  // would go beyond the bound.
  Result<uint32_t> keep(RgbaImage image);
  // "Resource {} does not exist." when the page holds no such image.
  Result<HeldImage> find(uint32_t rid) const;
  // Lets the image go; the caller may hold the last reference, to free it where it likes.
  Result<HeldImage> close(uint32_t rid);
  // Lets every image go: the page that opened them has gone. Resource ids are not used again.
  void close_all();

  // Runs `work` in its turn after the work asked before it: on this thread when no other runs,
  // else on the thread of the work running now, once that is done.
  void in_turn(std::function<void()> work);

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, HeldImage> images_;
  uint32_t next_resource_ = 1;
  size_t held_bytes_ = 0;
  std::deque<std::function<void()>> waiting_;
  bool working_ = false;
};

}  // namespace quorin::desktop
