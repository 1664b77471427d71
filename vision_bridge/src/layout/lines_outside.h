#pragma once
// Lines a second layout of the page finds where the first found none: the engine's column finder
// leaves out narrow table columns, cells of coloured rows and line-number gutters, which its
// sparse mode, finding every line on its own, does find.

#include <vector>

#include "decoding/pix.h"
#include "layout/page_layout.h"

namespace quorin::vision_bridge {

// Splits the lines far taller than wide into the rows of ink of the 1-bit page they hold: on a
// screen these are columns of short lines (line numbers, a spreadsheet's row numbers) that the
// layout took for one line of vertical text, which reads as nothing.
void split_columns_taken_for_vertical_lines(Pix* binary, std::vector<LineLayout>& lines);

// Whether the 1-bit page keeps enough ink outside `lines` (their boxes) to hold text the layout
// left out. A page of plain text has none, so only pages with more in them pay for a second
// layout.
bool ink_outside_lines(Pix* binary, const std::vector<LineLayout>& lines);

// Adds to `lines` the pieces of `extra` that lie outside every line of `lines`, as lines of their
// own, each placed after the line it follows on the page: the nearest line above it that shares
// its columns, else the nearest to its left on its row, else at the end.
void add_lines_outside(std::vector<LineLayout>& lines, const std::vector<LineLayout>& extra);

}  // namespace quorin::vision_bridge
