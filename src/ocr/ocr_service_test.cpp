/*
 * Tests segment building directly, and OcrService against a rendered image and against paths that
 * cannot be read. The first two tests pin the exact JSON text: sorted region keys, float
 * confidence widened to double, NaN as null, and sort order taken from the line index. The
 * rendered-image test draws a PNG with the bridge's test helper and runs real recognition. The
 * failure test checks that each message names the path and the cause.
 */
#include "ocr/ocr_service.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/json.h"
#include "ocr/ocr_segments.h"
#include "support/temp_dir.h"
#include "vision_bridge.h"

namespace {

using quorin::OcrService;
using quorin::segments_from_lines;
using quorin::to_json_text;
using quorin::apple_vision::RecognizedText;
using quorin::test_support::TempDir;

TEST(OcrService, SegmentsAreWrittenWithSortedRegionKeysAndExactConfidence) {
  // Fields in order: text, confidence, x, y, width, height; the empty second line still yields its
  // own segment.
  std::vector<RecognizedText> lines = {
      {"Hello", 0.5f, 0.125, 0.75, 0.5, 0.25},
      {"", 0.3f, 0, 0, 0, 0},
      {"Later", 0.9f, std::numeric_limits<double>::quiet_NaN(), 0.1, 0.2, 0.3},
  };
  // Zero coordinates print as 0.0, and the third line's float confidence 0.9f prints as
  // 0.8999999761581421.
  EXPECT_EQ(to_json_text(segments_from_lines(lines).to_json()),
            R"({"segments":[)"
            R"({"text":"Hello","language":null,"confidence":0.5,)"
            R"("region":{"height":0.25,"width":0.5,"x":0.125,"y":0.75},"sortOrder":0},)"
            R"({"text":"","language":null,"confidence":0.30000001192092896,)"
            R"("region":{"height":0.0,"width":0.0,"x":0.0,"y":0.0},"sortOrder":1},)"
            R"({"text":"Later","language":null,"confidence":0.8999999761581421,)"
            R"("region":{"height":0.3,"width":0.2,"x":null,"y":0.1},"sortOrder":2}]})");
}

TEST(OcrService, NoLinesGiveNoSegments) {
  EXPECT_EQ(to_json_text(segments_from_lines({}).to_json()), R"({"segments":[]})");
}

TEST(OcrService, ExtractsTheLinesOfARenderedImage) {
  TempDir dir;
  const auto png = dir / "service.png";
  // The helper returns 0 on success; a wide 900 by 100 canvas keeps the phrase on one line, so
  // exactly one segment is expected.
  ASSERT_EQ(vn_test_helper_render_text_png("Project deadline Monday", 900, 100, png.c_str()), 0);
  auto result = OcrService::extract_text(png);
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->segments.size(), 1u);
  const auto& segment = result->segments[0];
  EXPECT_EQ(segment.text, "Project deadline Monday");
  EXPECT_FALSE(segment.language.has_value());
  ASSERT_TRUE(segment.confidence.has_value());
  EXPECT_GT(*segment.confidence, 0.5);
  ASSERT_TRUE(segment.region.has_value());
  std::vector<std::string> keys;
  for (const auto& [key, value] : segment.region->items()) keys.push_back(key);
  // The region keeps the sorted key order after the real recognizer, not only in
  // segments_from_lines.
  EXPECT_EQ(keys, (std::vector<std::string>{"height", "width", "x", "y"}));
  EXPECT_EQ(segment.sort_order, 0);
}

TEST(OcrService, FailuresNameThePathAndTheCause) {
  const std::string missing = "/nonexistent/shot.png";
  auto load = OcrService::extract_text(missing);
  ASSERT_FALSE(load.has_value());
  EXPECT_EQ(load.error(),
            "Vision OCR failed for /nonexistent/shot.png: image load failed: "
            "could not load image at /nonexistent/shot.png");

  // The explicit length 10 keeps the embedded NUL, which a plain literal would cut off; the
  // message reports it at position 4.
  auto nul = OcrService::extract_text(std::string("/tmp\0x.png", 10));
  ASSERT_FALSE(nul.has_value());
  // Length 52 keeps the NUL inside the expected prefix so the whole message is compared byte for
  // byte.
  EXPECT_EQ(nul.error(), std::string("Vision OCR failed for /tmp\0x.png: invalid argument: ", 52) +
                             "path NUL byte: nul byte found in provided data at position: 4");

  // A lone 0xFF byte is not valid UTF-8; the message shows it as the replacement character and
  // rejects the path as an argument.
  auto utf8 = OcrService::extract_text("/tmp/\xFF.png");
  ASSERT_FALSE(utf8.has_value());
  EXPECT_EQ(utf8.error(),
            "Vision OCR failed for /tmp/\xEF\xBF\xBD.png: invalid argument: non-UTF-8 path");
}

}  // namespace
