#pragma once
// Leptonica images owned by RAII, as the shared image decoders give them.

#include "core/image_limits.h"
#include "image_decoding/pix.h"

namespace quorin::vision_bridge {

using quorin::PixDeleter;
using quorin::PixPtr;

}  // namespace quorin::vision_bridge
