/*
 * Turns a bridge status code and its heap-allocated message into a VisionError, and renders each
 * variant as the text users see.
 */
#include "apple_vision/error.h"

#include <fmt/format.h>

#include "core/text.h"
#include "vision_bridge.h"

namespace quorin::apple_vision {

VisionError VisionError::from_bridge(int32_t code, char* message) {
  std::string text;
  if (message != nullptr) {
    // Invalid bytes are replaced rather than failing, and the bridge's string is freed once
    // copied, so callers must not free it again.
    text = lossy_utf8(message);
    vn_string_free(message);
  }
  switch (code) {
    case VN_ERROR_REQUEST:
      return {RequestFailed{std::move(text)}};
    case VN_ERROR_IMAGE_LOAD:
      return {ImageLoadFailed{std::move(text)}};
    case VN_ERROR_INVALID_ARGUMENT:
      return {InvalidArgument{std::move(text)}};
    default:
      // Any unlisted code, positive ones included, keeps its number in Other.
      return {Other{code, std::move(text)}};
  }
}

std::string VisionError::display() const {
  struct Display {
    std::string operator()(const ImageLoadFailed& e) const {
      return fmt::format("image load failed: {}", e.message);
    }
    std::string operator()(const RequestFailed& e) const {
      return fmt::format("Vision request failed: {}", e.message);
    }
    std::string operator()(const InvalidArgument& e) const {
      return fmt::format("invalid argument: {}", e.message);
    }
    std::string operator()(const Other& e) const {
      return fmt::format("vision error {}: {}", e.code, e.message);
    }
  };
  return std::visit(Display{}, value);
}

}  // namespace quorin::apple_vision
