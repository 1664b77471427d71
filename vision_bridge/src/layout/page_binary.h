#pragma once
// The binary page the layout is handed: the engine's own binarisation of a grey page, with its
// panels thresholded again (panel_text.h). Made here, the layout skips its thresholding, and the
// helper process is sent an eighth of the bytes.

#include "decoding/pix.h"

namespace quorin::vision_bridge {

// `grey` (8 bits, no colour map) as the engine thresholds a page for its layout: one Otsu
// threshold over the whole image, and the side of it that is foreground chosen by how much of
// the image lies below it; bit for bit the engine's thresholded image of `grey`, except on
// panels whose text that threshold hides, which are thresholded again on their own. Null when
// `grey` is not an 8-bit image or no memory is left.
PixPtr engine_binary_image(Pix* grey);

}  // namespace quorin::vision_bridge
