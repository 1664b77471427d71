// The shared image decoders on arbitrary bytes: the TIFF and BMP decoders directly, and the whole
// set as the recognition and the image commands call it (format by signature): never a crash, a
// leak or an image beyond the decoding limits. The first byte chooses the way in: the seeds
// begin with 0 (whole files of any format), 8 (TIFF) or 9 (BMP).

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/image_limits.h"
#include "fuzz_check.h"
#include "image_decoding/format_decoders.h"
#include "image_decoding/rgba_image.h"

using namespace quorin;

// 0: the picture decoder (format by signature; copy and the image commands), 1: BMP, 2: the
// recognition's decoding, 3: TIFF for text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> file(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      const auto image = decode_rgba_data(file);
      if (!image) {
        FUZZ_CHECK(!image.error().empty());
        return 0;
      }
      FUZZ_CHECK(decoded_size_allowed(image->width, image->height));
      FUZZ_CHECK(image->pixels.size() == static_cast<size_t>(image->width) * image->height * 4);
      return 0;
    }
    case 2: {
      const auto pix = decode_image_pix(file, DecodedFor::kText);
      if (pix) FUZZ_CHECK(decoded_size_allowed(pixGetWidth(pix->get()), pixGetHeight(pix->get())));
      return 0;
    }
    default:
      break;
  }
  PixPtr pix = data[0] % 4 == 3 ? image_decoding::decode_tiff(file, DecodedFor::kText)
                                : image_decoding::decode_bmp(file);
  if (!pix) return 0;
  FUZZ_CHECK(decoded_size_allowed(pixGetWidth(pix.get()), pixGetHeight(pix.get())));
  FUZZ_CHECK(pixGetDepth(pix.get()) == 8 || pixGetDepth(pix.get()) == 32);
  return 0;
}
