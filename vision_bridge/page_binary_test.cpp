// The layout is handed a page thresholded by the bridge instead of by the engine: that is only
// sound while both give the same bits, and the same layout, for every kind of page.

#include "layout/page_binary.h"

#include <gtest/gtest.h>
#include <tesseract/baseapi.h>

#include <cstring>
#include <functional>
#include <random>

#include "layout/page_layout.h"
#include "support/temp_dir.h"
#include "test_images.h"

namespace {

using namespace quorin::vision_bridge;

// One engine, set up only for layout analysis with automatic segmentation, serves both
// `engine_threshold` and `analyse_layout`, so expected and actual results come from the same
// settings.
class VisionBridgePageBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.InitForAnalysePage();
    engine_.SetPageSegMode(tesseract::PSM_AUTO);
  }

  // The engine's own thresholded image of `grey`.
  PixPtr engine_threshold(Pix* grey) {
    // `Clear` after taking the thresholded image leaves the engine without an image for the next
    // call. The binary returned is owned by the `PixPtr`.
    engine_.SetImage(grey);
    PixPtr binary(engine_.GetThresholdedImage());
    engine_.Clear();
    return binary;
  }

  tesseract::TessBaseAPI engine_;
};

// Every word of both images, the bits past the width included.
void expect_same_words(Pix* expected, Pix* actual, const std::string& name) {
  // The whole words are compared, padding bits past the width included, so the words per line must
  // match first. For a 33x7 binary, one line takes 2 words, so 4 * 2 * 7 = 56 bytes are compared.
  ASSERT_NE(actual, nullptr) << name;
  ASSERT_EQ(pixGetWidth(actual), pixGetWidth(expected)) << name;
  ASSERT_EQ(pixGetHeight(actual), pixGetHeight(expected)) << name;
  ASSERT_EQ(pixGetDepth(actual), 1) << name;
  ASSERT_EQ(pixGetWpl(actual), pixGetWpl(expected)) << name;
  const size_t bytes = sizeof(l_uint32) * pixGetWpl(expected) * pixGetHeight(expected);
  EXPECT_EQ(std::memcmp(pixGetData(actual), pixGetData(expected), bytes), 0) << name;
}

TEST_F(VisionBridgePageBinary, EveryKindOfPageGetsTheEnginesOwnBits) {
  // A fixed seed makes the noise, the marks and the padding bytes the same on every run.
  std::mt19937 random(7);
  using Shade = std::function<int(int x, int y, int width)>;
  // Each shade gives a grey value from 0 to 255 for a pixel. The gradient guards width 1, where
  // `width - 1` would be zero.
  const struct {
    const char* name;
    Shade shade;
  } kinds[] = {
      {"black", [](int, int, int) { return 0; }},
      {"white", [](int, int, int) { return 255; }},
      {"one grey", [](int, int, int) { return 128; }},
      {"noise", [&](int, int, int) { return static_cast<int>(random() & 0xff); }},
      {"gradient", [](int x, int, int width) { return width > 1 ? x * 255 / (width - 1) : 0; }},
      {"dark marks on light", [&](int, int, int) { return random() % 10 == 0 ? 20 : 230; }},
      {"light marks on dark", [&](int, int, int) { return random() % 10 == 0 ? 230 : 20; }},
      {"half and half", [](int x, int, int width) { return x < width / 2 ? 10 : 240; }},
      {"three close greys", [&](int, int, int) { return 99 + static_cast<int>(random() % 3); }},
  };
  // The widths sit on either side of the 32-pixel word of a 1-bit image (31, 32, 33, 64, 65), and
  // also cover single rows, single columns and a single pixel.
  const int sizes[][2] = {{1, 1}, {1, 5}, {31, 3}, {32, 2}, {33, 7}, {64, 1}, {65, 65}, {257, 13}};
  for (const auto& kind : kinds) {
    for (const auto& [width, height] : sizes) {
      PixPtr grey(pixCreate(width, height, 8));
      l_uint32* data = pixGetData(grey.get());
      const int wpl = pixGetWpl(grey.get());
      for (int y = 0; y < height; ++y) {
        // Bytes past the width hold whatever a decoder left there; they must not count.
        for (int x = 0; x < wpl * 4; ++x) {
          const int value = x < width ? kind.shade(x, y, width) : static_cast<int>(random() & 0xff);
          SET_DATA_BYTE(data + y * wpl, x, value);
        }
      }
      const std::string name =
          std::string(kind.name) + " " + std::to_string(width) + "x" + std::to_string(height);
      PixPtr expected = engine_threshold(grey.get());
      expect_same_words(expected.get(), engine_binary_image(grey.get()).get(), name);
    }
  }
}

TEST_F(VisionBridgePageBinary, TextPagesLayOutFromTheBinaryAsFromTheGreyPage) {
  quorin::test_support::TempDir dir;
  const auto first = quorin::vision_bridge::testing::render_png(dir / "first.png",
                                                                "Invoice 2024 total due 1,250.00");
  const auto second = quorin::vision_bridge::testing::render_png(
      dir / "second.png", "Meeting notes: ship on Friday", 700);
  quorin::vision_bridge::testing::stack_pngs({first, second}, dir / "page.png");
  PixPtr colour(pixRead((dir / "page.png").c_str()));
  ASSERT_NE(colour, nullptr);
  PixPtr grey(pixConvertTo8(colour.get(), 0));
  PixPtr inverted(pixInvert(nullptr, grey.get()));
  // Light text on dark is checked as well as dark on light, for both the bits and the layout.
  for (Pix* page : {grey.get(), inverted.get()}) {
    PixPtr binary = engine_binary_image(page);
    expect_same_words(engine_threshold(page).get(), binary.get(), "text page");
    const std::vector<LineLayout> from_grey = analyse_layout(engine_, page);
    // The two stacked renderings are expected to give two lines.
    EXPECT_EQ(from_grey.size(), 2u);
    EXPECT_EQ(analyse_layout(engine_, binary.get()), from_grey);
  }
}

// Only 8-bit grey is thresholded. A 1-bit image, a 32-bit image and a null pointer all give null.
TEST_F(VisionBridgePageBinary, OnlyAnEightBitImageIsThresholded) {
  PixPtr binary(pixCreate(10, 10, 1));
  PixPtr colour(pixCreate(10, 10, 32));
  EXPECT_EQ(engine_binary_image(binary.get()), nullptr);
  EXPECT_EQ(engine_binary_image(colour.get()), nullptr);
  EXPECT_EQ(engine_binary_image(nullptr), nullptr);
}

}  // namespace
