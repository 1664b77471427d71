// The PNG fast path against Leptonica's reader followed by the same grey conversion: whatever the
// fast path accepts, Leptonica reads too, to the same pixels and resolution. The fast path may
// decline anything (the caller then takes Leptonica's path), so a decline is never a mismatch.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "decoding/image_loading.h"
#include "decoding/png_image.h"

using namespace quorin::vision_bridge;

namespace {

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Dimensions a few bytes claim would make both readers allocate gigabytes for nothing; the size
// limits are tested on their own. The header is where both readers find it.
bool small_enough(const uint8_t* data, size_t size) {
  if (size < 24) return true;
  const uint64_t width = be32(data + 16), height = be32(data + 20);
  return width * height <= (uint64_t{1} << 22);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setMsgSeverity(L_SEVERITY_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!small_enough(data, size)) return 0;
  PixPtr fast = decode_png_grey(std::span<const uint8_t>(data, size));
  if (!fast) return 0;
  PixPtr general = to_grey(PixPtr(pixReadMemPng(data, size)));
  FUZZ_CHECK(general != nullptr);
  FUZZ_CHECK(pixGetDepth(fast.get()) == 8 && pixGetDepth(general.get()) == 8);
  FUZZ_CHECK(pixGetWidth(fast.get()) == pixGetWidth(general.get()));
  FUZZ_CHECK(pixGetHeight(fast.get()) == pixGetHeight(general.get()));
  FUZZ_CHECK(pixGetXRes(fast.get()) == pixGetXRes(general.get()));
  FUZZ_CHECK(pixGetYRes(fast.get()) == pixGetYRes(general.get()));
  l_int32 same = 0;
  FUZZ_CHECK(pixEqual(fast.get(), general.get(), &same) == 0 && same == 1);
  return 0;
}
