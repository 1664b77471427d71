#pragma once
// Images for the further requests' tests, drawn by the tests themselves.

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quorin::vision_bridge::further_testing {

using quorin::test_support::TempDir;

// Lines of black bold sans, each `line_height` px tall, one below the other on white.
std::filesystem::path render_lines(const std::filesystem::path& path,
                                   const std::vector<std::string>& lines, int width = 900,
                                   int line_height = 120);

// A uniformly grey image.
std::filesystem::path blank_image(const std::filesystem::path& path, int width = 320,
                                  int height = 240);

// A dark image with one bright disc of `radius` px centred at (cx, cy) (top-left origin).
std::filesystem::path bright_disc(const std::filesystem::path& path, int width, int height, int cx,
                                  int cy, int radius);

// A scene with shapes and text to register, rich in corners everywhere: 640 x 480 times `scale`.
std::filesystem::path scene(const std::filesystem::path& path, int scale = 1);

// `source` shifted by dx px to the right and dy px down, white brought in.
std::filesystem::path translated(const std::filesystem::path& source,
                                 const std::filesystem::path& path, int dx, int dy);

struct PointPair {
  double target_x, target_y;  // in the warped copy, pixels, top-left origin
  double source_x, source_y;  // where that point lies in the source
};

// `source` warped projectively so that each pair's target point shows the source point.
std::filesystem::path warped(const std::filesystem::path& source, const std::filesystem::path& path,
                             const std::vector<PointPair>& pairs);

// A file with these bytes.
std::filesystem::path write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace quorin::vision_bridge::further_testing
