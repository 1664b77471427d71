// The clipboard copy and the page's image commands decode pictures with the decoders the text
// recognition reads with: every file of the formats table (stored_formats.h) that the
// recognition reads to its text is decoded as a picture too, at its size, with its pixels
// (transparency kept: over white it shows the rendered text again).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "image_decoding/rgba_image.h"
#include "stored_formats.h"
#include "support/temp_dir.h"
#include "vision_bridge.h"

namespace {

using quorin::test_support::TempDir;
using namespace quorin::vision_bridge::testing;

constexpr char kText[] = "Invoice total due";

bool recognised(const std::filesystem::path& path) {
  VNRecognizedTextRaw* array = nullptr;
  int64_t count = 0;
  const bool read = vn_recognize_text_in_path(path.c_str(), 0, false, &array, &count, nullptr) == 0 &&
                    count == 1 && array[0].text != nullptr && std::string(array[0].text) == kText;
  vn_recognized_text_free(array, count);
  return read;
}

// How far the picture, over white, is from the rendered grey on average (0 to 255).
double mean_difference(const quorin::RgbaImage& picture, const Grey& image) {
  double total = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = picture.pixels.data() + (static_cast<size_t>(y) * picture.width + x) * 4;
      const int alpha = p[3];
      int over_white = 0;
      for (int c = 0; c < 3; ++c) over_white += p[c] * alpha / 255 + 255 - alpha;
      total += std::abs(over_white / 3 - image.at(x, y));
    }
  }
  return total / (static_cast<double>(image.width) * image.height);
}

TEST(PictureDecoding, EveryStoredFormatAndLayoutTheRecognitionReadsIsDecodedAsAPicture) {
  TempDir dir;
  const Grey image = rendered_text(dir.path(), kText);
  for (const auto& file : write_stored_formats(dir.path(), image)) {
    SCOPED_TRACE(file.name);
    EXPECT_TRUE(recognised(file.path));
    const auto picture = quorin::decode_rgba_image(file.path.string());
    ASSERT_TRUE(picture.has_value()) << picture.error();
    ASSERT_EQ(picture->width, image.width);
    ASSERT_EQ(picture->height, image.height);
    // Lossy and low-depth layouts (JPEG, bilevel, 4-bit and 5-bit samples) stay close; one that
    // dropped the alpha or misread the samples would be far off.
    EXPECT_LT(mean_difference(*picture, image), 8.0);
  }
}

}  // namespace
