#pragma once
// The tesseract command-line program, run as a user would run it, for comparison.

#include <filesystem>
#include <optional>
#include <string>

namespace quorin::bench {

// `tesseract <image> stdout` with its defaults; the text it prints, or nothing when it fails.
std::optional<std::string> run_tesseract_cli(const std::filesystem::path& image);

}  // namespace quorin::bench
