// The bridge's TIFF and BMP decoders, and the image commands' decoder of a page's bytes (format by
// signature), on arbitrary bytes: never a crash, a leak or an image beyond the decoding limits.
// The first byte chooses the decoder.

#include <cstddef>
#include <cstdint>
#include <span>

#include "clipboard/image_decoder.h"
#include "decoding/image_loading.h"
#include "fuzz_check.h"

using namespace quorin::vision_bridge;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> file(data + 1, size - 1);
  if (data[0] % 3 == 2) {
    const auto image = quorin::decode_rgba_data(file);
    if (!image) {
      FUZZ_CHECK(!image.error().empty());
      return 0;
    }
    FUZZ_CHECK(quorin::decoded_size_allowed(image->width, image->height));
    FUZZ_CHECK(image->pixels.size() == static_cast<size_t>(image->width) * image->height * 4);
    return 0;
  }
  PixPtr pix = data[0] % 3 == 0 ? decode_tiff(file) : decode_bmp(file);
  if (!pix) return 0;
  FUZZ_CHECK(quorin::decoded_size_allowed(pixGetWidth(pix.get()), pixGetHeight(pix.get())));
  FUZZ_CHECK(pixGetDepth(pix.get()) == 8 || pixGetDepth(pix.get()) == 32);
  return 0;
}
