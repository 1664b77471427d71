#pragma once
// What the bridge and its page layout helper process say to each other over their socket.
//
// Request: a RequestHeader, then the binary page's rows exactly as Leptonica keeps a 1-bit Pix
// (height x words_per_line 32-bit words), so neither side converts a pixel.
// Answer: a ResponseHeader, then `size` bytes: the line count, and for every line in reading
// order its box, its piece count and its pieces, all as 32-bit integers of this machine.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"
#include "layout/page_layout.h"

namespace quorin::vision_bridge::layout_wire {

inline constexpr uint32_t kRequestMagic = 0x514c5251;   // "QRLQ"
inline constexpr uint32_t kResponseMagic = 0x514c5241;  // "ARLQ"
// No layout of an image inside the decoding limits comes near this; a larger size is garbage.
inline constexpr uint64_t kMaxResponseSize = uint64_t{1} << 30;

struct RequestHeader {
  uint32_t magic = kRequestMagic;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t words_per_line = 0;
};

struct ResponseHeader {
  uint32_t magic = kResponseMagic;
  uint32_t unused = 0;
  uint64_t size = 0;
};

// The whole answer for `lines`, header included.
std::vector<std::byte> encode_layout(const std::vector<LineLayout>& lines);

// The lines of an answer's body, or why it is no layout of a `width` x `height` image.
Result<std::vector<LineLayout>> decode_layout(std::span<const std::byte> body, int width,
                                              int height);

}  // namespace quorin::vision_bridge::layout_wire
