// Translational and homographic registration: shifted and warped copies of one scene are
// registered back onto it within a pixel.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "fixtures.h"
#include "vision_bridge.h"

namespace {

using namespace quorin::vision_bridge::further_testing;

std::string take_message(char* message) {
  std::string text = message != nullptr ? message : "";
  vn_string_free(message);
  return text;
}

TEST(VisionBridgeRegistration, TranslatedCopiesRegisterBackWithinAPixel) {
  TempDir dir;
  struct Case {
    int scale;   // of the 640 x 480 scene; 3 is registered on a reduced copy
    int dx, dy;  // to the right and down
  };
  for (const Case c :
       {Case{1, 13, 7}, Case{1, -20, 5}, Case{1, 4, -11}, Case{1, 0, 0}, Case{3, 37, -23}}) {
    SCOPED_TRACE(testing::Message()
                 << "scene x" << c.scale << " shifted by " << c.dx << ", " << c.dy);
    const std::string reference = scene(dir / "scene.png", c.scale);
    const std::string moved = translated(reference, dir / "moved.png", c.dx, c.dy);
    VNTranslationalAlignmentRaw alignment{.tx = 999, .ty = 999};
    char* message = nullptr;
    ASSERT_EQ(
        vn_register_translational_in_paths(moved.c_str(), reference.c_str(), &alignment, &message),
        0)
        << take_message(message);
    // Carrying the copy back: the opposite shift, with y upwards.
    EXPECT_NEAR(alignment.tx, -c.dx, 1.0);
    EXPECT_NEAR(alignment.ty, c.dy, 1.0);
  }
}

// The homography applied to a point given in top-left pixel coordinates of the target, as a
// point in top-left pixel coordinates of the reference.
std::array<double, 2> apply(const VNHomographicAlignmentRaw& m, double x, double y, double height) {
  // Column by column: mCR is column C, row R; the interface's coordinates put the origin at the
  // bottom left with pixel centres at half-integers.
  const double bx = x + 0.5, by = height - 0.5 - y;
  const double u = m.m00 * bx + m.m10 * by + m.m20;
  const double v = m.m01 * bx + m.m11 * by + m.m21;
  const double w = m.m02 * bx + m.m12 * by + m.m22;
  return {u / w - 0.5, height - 0.5 - v / w};
}

TEST(VisionBridgeRegistration, AWarpedCopyRegistersBackWithinAPixel) {
  TempDir dir;
  struct Case {
    const char* name;
    int scale;  // of the 640 x 480 scene; 3 is registered on reduced copies
    std::vector<PointPair> pairs;
  };
  const Case cases[] = {
      {"perspective",
       1,
       {{0, 0, 14, 9}, {639, 0, 628, 22}, {639, 479, 618, 468}, {0, 479, 6, 458}}},
      {"rotation and scale",
       1,
       {{0, 0, 20, -12}, {639, 0, 650, 20}, {639, 479, 618, 500}, {0, 479, -12, 468}}},
      {"perspective of a large image",
       3,
       {{0, 0, 30, 21}, {1919, 0, 1890, 50}, {1919, 1439, 1870, 1400}, {0, 1439, 12, 1380}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reference = scene(dir / "scene.png", c.scale);
    const std::string copy = warped(reference, dir / "warped.png", c.pairs);
    VNHomographicAlignmentRaw alignment{};
    alignment._pad = 5;
    char* message = nullptr;
    ASSERT_EQ(
        vn_register_homographic_in_paths(copy.c_str(), reference.c_str(), &alignment, &message), 0)
        << take_message(message);
    EXPECT_EQ(alignment._pad, 0.0f);
    EXPECT_FLOAT_EQ(alignment.m22, 1.0f);
    for (const PointPair& pair : c.pairs) {
      const auto [x, y] = apply(alignment, pair.target_x, pair.target_y, 480.0 * c.scale);
      EXPECT_NEAR(x, pair.source_x, 1.0) << "from " << pair.target_x << ", " << pair.target_y;
      EXPECT_NEAR(y, pair.source_y, 1.0) << "from " << pair.target_x << ", " << pair.target_y;
    }
  }
}

TEST(VisionBridgeRegistration, NoAlignmentLeavesTheRecordUntouched) {
  TempDir dir;
  const std::string blank = blank_image(dir / "blank.png", 640, 480);
  VNHomographicAlignmentRaw homography{};
  homography.m00 = 42;
  homography._pad = 7;
  EXPECT_EQ(vn_register_homographic_in_paths(blank.c_str(), blank.c_str(), &homography, nullptr),
            0);
  EXPECT_EQ(homography.m00, 42);
  EXPECT_EQ(homography._pad, 7);

  // Unrelated images share no shifted structure.
  const std::string text =
      render_lines(dir / "text.png", {"Invoice 2048", "Paid in full"}, 640, 240);
  const std::string disc = bright_disc(dir / "disc.png", 640, 480, 420, 150, 50);
  VNTranslationalAlignmentRaw translation{.tx = 42, .ty = 43};
  EXPECT_EQ(vn_register_translational_in_paths(text.c_str(), disc.c_str(), &translation, nullptr),
            0);
  EXPECT_EQ(translation.tx, 42);
  EXPECT_EQ(translation.ty, 43);
}

TEST(VisionBridgeRegistration, TranslationNeedsImagesOfOneSize) {
  TempDir dir;
  const std::string reference = scene(dir / "scene.png");
  const std::string small = blank_image(dir / "small.png", 320, 240);
  VNTranslationalAlignmentRaw alignment{.tx = 1, .ty = 2};
  char* message = nullptr;
  EXPECT_EQ(
      vn_register_translational_in_paths(small.c_str(), reference.c_str(), &alignment, &message),
      VN_ERROR_REQUEST);
  EXPECT_EQ(take_message(message),
            "translational registration failed: the images differ in size (320x240 and 640x480)");
  EXPECT_EQ(alignment.tx, 1);
  EXPECT_EQ(alignment.ty, 2);
}

}  // namespace
