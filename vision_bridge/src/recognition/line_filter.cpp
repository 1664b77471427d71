#include "recognition/line_filter.h"

namespace quorin::vision_bridge {
namespace {

// Below this confidence a line's reading is as likely noise as text.
constexpr float kDoubtfulConfidence = 0.5f;
// Text in a line box lower than this is not read reliably at all.
constexpr int kLowestTextBox = 8;
// A doubtful reading with less than this share of letters and digits is marks.
constexpr double kWordShare = 0.6;

bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_no_text(std::string_view text, float confidence, int box_height) {
  int letters = 0;
  int characters = 0;  // code points, spaces left out
  for (const char c : text) {
    if (c == ' ') continue;
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++characters;
    if (is_letter_or_digit(c)) ++letters;
  }
  if (letters == 0) return true;
  if (confidence >= kDoubtfulConfidence) return false;
  return box_height < kLowestTextBox || letters < kWordShare * characters || letters <= 2;
}

}  // namespace quorin::vision_bridge
