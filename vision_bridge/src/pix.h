#pragma once
// Leptonica images owned by RAII.

#include <leptonica/allheaders.h>

#include <memory>

namespace quorin::vision_bridge {

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Decoded images are bounded so that a file whose header claims enormous dimensions is refused
// before anything is allocated. The engine's coordinates are 16-bit, hence the side limit.
inline constexpr long long kMaxImageSide = 32767;
inline constexpr long long kMaxImagePixels = 64LL * 1024 * 1024;
// Files are read whole before decoding; nothing a screen produces comes near this.
inline constexpr long long kMaxImageFileBytes = 256LL * 1024 * 1024;

inline bool image_size_allowed(long long width, long long height) {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

}  // namespace quorin::vision_bridge
