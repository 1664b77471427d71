#pragma once
// Leptonica images owned by RAII.

#include <leptonica/allheaders.h>

#include <memory>

namespace quorin {

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

}  // namespace quorin
