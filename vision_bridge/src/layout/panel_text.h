#pragma once
// Text on panels. One threshold for the whole page makes a panel, table row or chat bubble that
// lies on the text's side of it one solid mark, and the text on it disappears inside: a light
// page's black cells with yellow digits, a dark page's blue bubbles with white text. Each such
// solid area is thresholded again on its own.

#include "decoding/pix.h"

namespace quorin::vision_bridge {

// In `binary` (the 1-bit page of `grey`, foreground set), every solid area of at least a text
// line's size whose own pixels split into two clearly different shades is replaced by its own
// thresholding, its smaller share as the foreground.
void threshold_panels_again(Pix* grey, Pix* binary);

}  // namespace quorin::vision_bridge
