#pragma once
// Test fixtures for the bridge: rendered text in every supported container, written to files.

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quorin::vision_bridge::testing {

std::vector<unsigned char> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

// vn_test_helper_render_text_png into `path`; fails the test when the helper fails.
std::filesystem::path render_png(const std::filesystem::path& path, const std::string& text,
                                 int width = 1000, int height = 160);

// The PNGs one below the other, as one PNG of the widest width.
void stack_pngs(const std::vector<std::filesystem::path>& pngs, const std::filesystem::path& out);

// The rendered PNG re-encoded by Leptonica in `format` (an IFF_* value); 8-bit grey.
std::vector<unsigned char> encode_as(const std::filesystem::path& png, int format);

// Two rendered texts as a two-frame GIF; only the first frame should ever be read.
std::vector<unsigned char> two_frame_gif(const std::filesystem::path& first_png,
                                         const std::filesystem::path& second_png);

// A JPEG of the PNG carrying an Exif orientation of 6 (stored pixels are to be rotated 90°).
std::vector<unsigned char> jpeg_with_orientation(const std::filesystem::path& png);

// A PNG with a valid header claiming width x height, and a token amount of image data.
std::vector<unsigned char> png_claiming(unsigned width, unsigned height);

// HEIC of the PNG, or empty when no HEVC encoder is available.
std::vector<unsigned char> heic_of(const std::filesystem::path& png);

}  // namespace quorin::vision_bridge::testing
