#pragma once
// Undoing PNG's per-row filters (None, Sub, Up, Average, Paeth) in place.

#include <cstddef>
#include <cstdint>

namespace quorin::vision_bridge {

// `row` holds `row_bytes` filtered bytes and becomes the raw row; `previous` is the raw row above
// (zeros for the first). `pixel_bytes` is 1 to 4. False for a filter type above 4.
bool unfilter_row(uint8_t filter, uint8_t* row, const uint8_t* previous, size_t row_bytes,
                  unsigned pixel_bytes);

// Two consecutive rows that both use the Paeth filter, `first` below `previous` and `second` below
// `first`, undone together, which is faster. Four bytes are read from the start of every pixel,
// so each of the three rows must be followed by at least one readable byte. False, with nothing
// done, where this is not available (other pixel sizes, or no SSE2).
bool unfilter_paeth_rows(uint8_t* first, uint8_t* second, const uint8_t* previous, size_t row_bytes,
                         unsigned pixel_bytes);

}  // namespace quorin::vision_bridge
