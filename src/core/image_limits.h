#pragma once
// The decoded-size limits shared by the text recognition bridge and the clipboard's decoder.
// Header only, so the bridge, which links nothing of the application, shares it.
//
// Decoded images are bounded so that a file whose header claims enormous dimensions is refused
// before anything is allocated. The engine's coordinates are 16-bit, hence the side limit.

namespace quorin {

inline constexpr long long kMaxDecodedSide = 32767;
inline constexpr long long kMaxDecodedPixels = 64LL * 1024 * 1024;
// Files are read whole before decoding; nothing a screen produces comes near this.
inline constexpr long long kMaxImageFileBytes = 256LL * 1024 * 1024;

inline bool decoded_size_allowed(long long width, long long height) {
  return width > 0 && height > 0 && width <= kMaxDecodedSide && height <= kMaxDecodedSide &&
         width * height <= kMaxDecodedPixels;
}

}  // namespace quorin
