#pragma once
// Lines of the layout that hold no text. Rules, underlines, the edges of panels and bubbles, and
// icons are laid out as lines too; read, they give nothing, or runs of dashes and letters that
// look like them ("———— eee) eee") at a low confidence. They are left out of the result.

#include <string_view>

namespace quorin::vision_bridge {

// Whether a read line is no text: nothing but spaces; marks alone read with a confidence below
// one half, from a box too low for legible text (under 8 px) or from a flat box; or, read with a
// confidence below one half, a box too low for text or a reading that is mostly marks, no more
// than two letters and digits, or a few of them repeated.
bool is_no_text(std::string_view text, float confidence, int box_width, int box_height);

// Whether a line box cannot hold text: under 6 px high, or under 8 px and flat (the edge of a
// panel, a rule, an underline). Such a line is not read.
bool is_too_low_for_text(int box_width, int box_height);

}  // namespace quorin::vision_bridge
