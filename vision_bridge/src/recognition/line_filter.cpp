#include "recognition/line_filter.h"

#include <bitset>

namespace quorin::vision_bridge {
namespace {

// Below this confidence a line's reading is as likely noise as text.
constexpr float kDoubtfulConfidence = 0.5f;
// Text in a line box lower than this is not read reliably at all.
constexpr int kLowestTextBox = 8;
// Even the smallest text on a screen has line boxes taller than this.
constexpr int kNoTextBox = 6;
// A box of marks this many times as wide as tall is a rule.
constexpr int kFlatness = 8;
// A doubtful reading with less than this share of letters and digits is marks.
constexpr double kWordShare = 0.6;
// A doubtful reading that repeats a few letters ("ee aaa", "eOeOOoEO") is the edge of a rule or
// a panel: its distinct letters and digits are at most this share of them.
constexpr double kDistinctShare = 0.4;

bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_no_text(std::string_view text, float confidence, int box_width, int box_height) {
  int letters = 0;
  int characters = 0;  // code points, spaces left out
  std::bitset<128> distinct;
  for (const char c : text) {
    if (c == ' ') continue;
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++characters;
    if (is_letter_or_digit(c)) {
      ++letters;
      distinct.set(static_cast<size_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
  }
  if (characters == 0) return true;
  if (letters == 0) {
    // Marks alone ("}", "—") are text when read with confidence from a box of text's shape; a
    // rule or an underline is far wider than tall.
    return confidence < kDoubtfulConfidence || box_height < kLowestTextBox ||
           box_width >= kFlatness * box_height;
  }
  if (confidence >= kDoubtfulConfidence) return false;
  return box_height < kLowestTextBox || letters < kWordShare * characters || letters <= 2 ||
         static_cast<double>(distinct.count()) <= kDistinctShare * letters;
}

bool is_too_low_for_text(int box_width, int box_height) {
  return box_height < kNoTextBox ||
         (box_height < kLowestTextBox && box_width >= kFlatness * box_height);
}

}  // namespace quorin::vision_bridge
