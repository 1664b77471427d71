#pragma once
// Leptonica images owned by RAII.

#include <leptonica/allheaders.h>

#include <memory>

#include "core/image_limits.h"

namespace quorin::vision_bridge {

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

}  // namespace quorin::vision_bridge
