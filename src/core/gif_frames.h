#pragma once
// The GIF decoders expand every frame before the first one is used, so the frame sizes are summed
// from the block structure first. Header only, for the same reason as image_limits.h.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/image_limits.h"

namespace quorin {
namespace gif_detail {

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}
  bool has(size_t n) const { return data_.size() - pos_ >= n; }
  uint8_t byte() { return data_[pos_++]; }
  unsigned le16() {
    unsigned value = data_[pos_] | (unsigned{data_[pos_ + 1]} << 8);
    pos_ += 2;
    return value;
  }
  bool skip(size_t n) {
    if (!has(n)) return false;
    pos_ += n;
    return true;
  }
  // Data sub-blocks up to and including the zero-length terminator.
  bool skip_sub_blocks() {
    while (has(1)) {
      uint8_t length = byte();
      if (length == 0) return true;
      if (!skip(length)) return false;
    }
    return false;
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

inline size_t colour_table_bytes(uint8_t packed) {
  return (packed & 0x80) != 0 ? 3u * (1u << ((packed & 0x07) + 1)) : 0;
}

}  // namespace gif_detail

// The summed pixel count of every frame of a GIF, or -1 when its block structure is broken; the
// count stops growing once it is past kMaxDecodedPixels.
inline long long gif_total_frame_pixels(std::span<const uint8_t> data) {
  using gif_detail::colour_table_bytes;
  using gif_detail::Reader;
  Reader reader(data);
  if (!reader.has(13)) return -1;
  reader.skip(6);  // signature and version
  long long total = static_cast<long long>(reader.le16()) * reader.le16();
  uint8_t packed = reader.byte();
  reader.skip(2);
  if (!reader.skip(colour_table_bytes(packed))) return -1;

  bool frame_seen = false;
  while (reader.has(1)) {
    uint8_t introducer = reader.byte();
    if (introducer == 0x3B) break;  // trailer
    if (introducer == 0x21) {
      if (!reader.has(1)) return -1;
      reader.byte();  // label
      if (!reader.skip_sub_blocks()) return -1;
    } else if (introducer == 0x2C) {
      if (!reader.has(9)) return -1;
      reader.skip(4);  // left, top
      total += static_cast<long long>(reader.le16()) * reader.le16();
      uint8_t frame_packed = reader.byte();
      if (!reader.skip(colour_table_bytes(frame_packed)) || !reader.skip(1)) return -1;
      if (!reader.skip_sub_blocks()) return -1;
      frame_seen = true;
    } else {
      return -1;
    }
    if (total > kMaxDecodedPixels) return total;
  }
  return frame_seen ? total : -1;
}

}  // namespace quorin
