// The page layout helper's answer reader: any body against any image size gives lines whose
// boxes and pieces lie inside the image, and those lines written again read back the same.
// Input: the image's width and height (16 bits each), then the answer's body.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "fuzz_check.h"
#include "layout/layout_wire.h"

using namespace quorin::vision_bridge;

namespace {

bool inside(const Rect& r, int width, int height) {
  return 0 <= r.left && r.left <= r.right && r.right <= width && 0 <= r.top && r.top <= r.bottom &&
         r.bottom <= height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int width = data[0] | data[1] << 8;
  const int height = data[2] | data[3] << 8;
  const std::span<const std::byte> body(reinterpret_cast<const std::byte*>(data) + 4, size - 4);
  auto lines = layout_wire::decode_layout(body, width, height);
  if (!lines) return 0;
  for (const LineLayout& line : *lines) {
    FUZZ_CHECK(inside(line.box, width, height));
    for (const Rect& piece : line.pieces) FUZZ_CHECK(inside(piece, width, height));
  }
  const std::vector<std::byte> again = layout_wire::encode_layout(*lines);
  const std::span<const std::byte> again_body =
      std::span(again).subspan(sizeof(layout_wire::ResponseHeader));
  FUZZ_CHECK(again_body.size() == body.size() &&
             std::memcmp(again_body.data(), body.data(), body.size()) == 0);
  return 0;
}
