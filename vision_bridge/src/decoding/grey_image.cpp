/*
 * Brings any Leptonica image to 8-bit grey: a colour map is removed first, a 32-bit image with
 * four samples is blended over white, and other depths are converted.
 */
#include "decoding/image_loading.h"

namespace quorin::vision_bridge {

PixPtr to_grey(PixPtr pix) {
  if (!pix) return nullptr;
  if (pixGetColormap(pix.get()) != nullptr) {
    pix.reset(pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
    if (!pix) return nullptr;
  }
  if (pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4) {
    pix.reset(pixAlphaBlendUniform(pix.get(), 0xffffff00));
    if (!pix) return nullptr;
  }
  if (pixGetDepth(pix.get()) == 8) return pix;
  return PixPtr(pixConvertTo8(pix.get(), 0));
}

}  // namespace quorin::vision_bridge
