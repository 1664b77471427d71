#pragma once
// Where the text lines of an image lie, with the boxes of their characters: the engine's lines
// and symbols.

#include <optional>
#include <string>
#include <vector>

#include "further/cv_image.h"
#include "decoding/pix.h"

namespace quorin::vision_bridge::further {

struct CharacterBox {
  NormalisedBox box;
  float confidence = 0.0f;  // 0..1
};

struct TextLineLayout {
  NormalisedBox box;
  float confidence = 0.0f;               // 0..1
  std::vector<CharacterBox> characters;  // empty unless asked for
};

// A rectangle of the image in pixels, origin at the top left.
struct PixelRegion {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// The pixel rectangle of a normalised region (origin at the bottom left) of an image of
// width x height, or nothing when the region is empty or reaches outside the image.
std::optional<PixelRegion> region_in_pixels(double x, double y, double w, double h, int width,
                                            int height);

// The text lines of an 8-bit grey image in the engine's reading order, limited to `region` when
// one is given; boxes are normalised to the whole image. False with `error` set on failure.
bool find_text_lines(Pix* grey, bool with_character_boxes, std::optional<PixelRegion> region,
                     std::vector<TextLineLayout>& lines, std::string& error);

}  // namespace quorin::vision_bridge::further
