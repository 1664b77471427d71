#pragma once
// The failure of one recognition through the bridge, with the text users see.

#include <cstdint>
#include <string>
#include <variant>

namespace quorin::apple_vision {

struct VisionError {
  struct ImageLoadFailed {
    std::string message;
  };
  struct RequestFailed {
    std::string message;
  };
  struct InvalidArgument {
    std::string message;
  };
  struct Other {
    int32_t code = 0;
    std::string message;
  };
  using Variant = std::variant<ImageLoadFailed, RequestFailed, InvalidArgument, Other>;

  Variant value;

  // Takes a non-zero bridge code and the bridge's message (may be NULL), which it releases.
  static VisionError from_bridge(int32_t code, char* message);

  // "image load failed: {}", "Vision request failed: {}", "invalid argument: {}",
  // "vision error {}: {}". The wording is the bridge's fixed interface; a request that failed is
  // Tesseract's recognition, behind the bridge.
  std::string display() const;
};

}  // namespace quorin::apple_vision
