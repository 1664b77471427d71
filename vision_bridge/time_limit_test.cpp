// One image cannot hold recognition for long: past its time limit the call stops with -3.

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cstdlib>
#include <random>
#include <string>

#include "support/temp_dir.h"
#include "test_images.h"
#include "vision_bridge.h"

namespace {

using quorin::testing::TempDir;
using namespace quorin::vision_bridge::testing;

// Grey noise: no text, but far more page layout work than a screen holds.
std::filesystem::path noise_png(const std::filesystem::path& path, int side) {
  Pix* pix = pixCreate(side, side, 8);
  std::mt19937 random(7);
  l_uint32* data = pixGetData(pix);
  const int words_per_line = pixGetWpl(pix);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) SET_DATA_BYTE(data + y * words_per_line, x, random() & 0xff);
  }
  EXPECT_EQ(pixWrite(path.c_str(), pix, IFF_PNG), 0);
  pixDestroy(&pix);
  return path;
}

TEST(VisionBridge, AnImagePastItsTimeLimitStopsWithARequestFailureAndLeavesTheEngineUsable) {
  TempDir dir;
  const auto noise = noise_png(dir / "noise.png", 1200);
  const auto text = render_png(dir / "text.png", "Quarterly report 2024", 1000, 120);
  setenv("QUORIN_TEST_OCR_TIME_LIMIT_MS", "300", 1);

  VNRecognizedTextRaw* array = reinterpret_cast<VNRecognizedTextRaw*>(0x1);
  int64_t count = 9;
  char* message = nullptr;
  EXPECT_EQ(vn_recognize_text_in_path(noise.c_str(), 1, true, &array, &count, &message), -3);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(count, 0);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(std::string(message),
            "VNImageRequestHandler.perform failed: text recognition was stopped after its time "
            "limit of 0.3 seconds");
  vn_string_free(message);

  // The same thread's engines read the next image as if nothing had happened.
  unsetenv("QUORIN_TEST_OCR_TIME_LIMIT_MS");
  ASSERT_EQ(vn_recognize_text_in_path(text.c_str(), 1, true, &array, &count, nullptr), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(array[0].text, "Quarterly report 2024");
  vn_recognized_text_free(array, count);
}

}  // namespace
