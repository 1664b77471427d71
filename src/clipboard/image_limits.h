#pragma once
// Internal: the decoded-size limits, the same as the text recognition bridge's.

namespace quorin {

inline constexpr long long kMaxDecodedSide = 32767;
inline constexpr long long kMaxDecodedPixels = 64LL * 1024 * 1024;
inline constexpr long long kMaxImageFileBytes = 256LL * 1024 * 1024;

inline bool decoded_size_allowed(long long width, long long height) {
  return width > 0 && height > 0 && width <= kMaxDecodedSide && height <= kMaxDecodedSide &&
         width * height <= kMaxDecodedPixels;
}

}  // namespace quorin
