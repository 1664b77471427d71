/*
 * Checks the bridge error mapping and the copying of records using hand-built bridge data. It then
 * checks recognition itself on a rendered image, and that bad paths are refused before the bridge
 * is reached.
 */
#include "apple_vision/recognize_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "apple_vision/recognized_lines.h"
#include "support/temp_dir.h"
#include "vision_bridge.h"

namespace {

using quorin::apple_vision::RecognizedText;
using quorin::apple_vision::TextRecognizer;
using quorin::apple_vision::VisionError;
using quorin::test_support::TempDir;

char* bridge_string(const char* text) {
  // Returns a malloc'd copy whose ownership passes to the code under test, which releases it.
  char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return copy;
}

TEST(AppleVision, BridgeCodesBecomeVariantsWithTheirDisplayTexts) {
  struct Case {
    int32_t code;
    const char* message;
    std::string display;
  };
  // Named codes map to their variants, and unlisted codes, positive 42 included, fall to Other
  // with their number. A null message shows as empty text, and an invalid byte is replaced.
  const std::vector<Case> cases = {
      {-2, "could not load image at /a.png", "image load failed: could not load image at /a.png"},
      {-3, "VNImageRequestHandler.perform failed: boom",
       "Vision request failed: VNImageRequestHandler.perform failed: boom"},
      {-1, "null handle", "invalid argument: null handle"},
      {-7, "odd", "vision error -7: odd"},
      {42, nullptr, "vision error 42: "},
      {-2, "bad \xFF byte", "image load failed: bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    // Released by from_bridge; the sanitizer build would report a leak or a double free.
    char* message = c.message != nullptr ? bridge_string(c.message) : nullptr;
    EXPECT_EQ(VisionError::from_bridge(c.code, message).display(), c.display);
  }
  // The variant type is checked separately from the display text, here with null messages.
  EXPECT_TRUE(std::holds_alternative<VisionError::ImageLoadFailed>(
      VisionError::from_bridge(-2, nullptr).value));
  auto other = std::get<VisionError::Other>(VisionError::from_bridge(-9, nullptr).value);
  EXPECT_EQ(other.code, -9);
}

TEST(AppleVision, RecordsAreCopiedInOrderWithNullTextsAsEmpty) {
  // Built with malloc and bridge_string so that vn_recognized_text_free can release the array and
  // its texts after copying.
  auto* records = static_cast<VNRecognizedTextRaw*>(std::malloc(3 * sizeof(VNRecognizedTextRaw)));
  records[0] = {bridge_string("First"), 0.5f, 0.125, 0.75, 0.5, 0.25};
  records[1] = {nullptr, 0.25f, 0.1, 0.2, 0.3, 0.4};
  records[2] = {bridge_string("Bad \xC3 text"), 0.9f, 0, 0, 1, 1};
  std::vector<RecognizedText> lines = quorin::apple_vision::copy_recognized_lines(records, 3);
  // Freed before the checks, so the lines must own copies of their texts.
  vn_recognized_text_free(records, 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "First");
  EXPECT_EQ(lines[0].confidence, 0.5f);
  EXPECT_EQ(lines[0].x, 0.125);
  EXPECT_EQ(lines[0].y, 0.75);
  EXPECT_EQ(lines[0].width, 0.5);
  EXPECT_EQ(lines[0].height, 0.25);
  EXPECT_EQ(lines[1].text, "");
  EXPECT_EQ(lines[1].confidence, 0.25f);
  // The lone lead byte is replaced, as in the error messages.
  EXPECT_EQ(lines[2].text, "Bad \xEF\xBF\xBD text");
}

TEST(AppleVision, RecognisesARenderedImage) {
  TempDir dir;
  const auto png = dir / "wrapper.png";
  ASSERT_EQ(vn_test_helper_render_text_png("Weekly summary", 800, 100, png.c_str()), 0);
  // Both the fast and the accurate level must read the single rendered line exactly.
  for (uint8_t level : {0, 1}) {
    TextRecognizer recognizer{.recognition_level = level, .uses_language_correction = true};
    auto lines = recognizer.recognize_in_path(png.native());
    ASSERT_TRUE(lines.has_value()) << lines.error().display();
    ASSERT_EQ(lines->size(), 1u);
    EXPECT_EQ((*lines)[0].text, "Weekly summary");
  }
}

TEST(AppleVision, PathsTheBridgeCannotTakeAreRefusedFirst) {
  // Both name missing files: the bridge would answer "image load failed" if it were reached.
  TextRecognizer recognizer;
  // A non-UTF-8 path is refused before the bridge is called.
  auto invalid = recognizer.recognize_in_path("/tmp/\xFF\xFE.png");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().display(), "invalid argument: non-UTF-8 path");

  auto with_nul = recognizer.recognize_in_path(std::string_view("/tmp\0/x.png", 11));
  ASSERT_FALSE(with_nul.has_value());
  // Position 4 is the byte offset of the NUL inside the path.
  EXPECT_EQ(with_nul.error().display(),
            "invalid argument: path NUL byte: nul byte found in provided data at position: 4");

  // A valid path to a missing file does reach the bridge, and its load failure shows that the two
  // paths above were refused earlier.
  auto missing = recognizer.recognize_in_path("/nonexistent/x.png");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(),
            "image load failed: could not load image at /nonexistent/x.png");
}

}  // namespace
