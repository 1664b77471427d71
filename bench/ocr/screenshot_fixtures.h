#pragma once
// Rendered screenshots with known text, for measuring speed and word accuracy.

#include <filesystem>
#include <string>
#include <vector>

namespace quorin::bench {

struct Screenshot {
  std::filesystem::path path;
  std::vector<std::string> words;  // every rendered word, in drawing order
  int line_count = 0;
};

// Writes `count` 1920 x 1080 PNGs into `folder`: panels of UI-like text lines (10 to 60 per
// image, 13 to 28 px, regular and bold, dark text on light backgrounds). Deterministic for a seed.
std::vector<Screenshot> render_screenshots(const std::filesystem::path& folder, int count,
                                           unsigned seed);

}  // namespace quorin::bench
