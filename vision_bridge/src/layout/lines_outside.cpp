#include "layout/lines_outside.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace quorin::vision_bridge {
namespace {

struct BoxDeleter {
  void operator()(Box* box) const { boxDestroy(&box); }
};
struct NumaDeleter {
  void operator()(Numa* numa) const { numaDestroy(&numa); }
};

// Ink outside the lines found, as a share of the page, from which a second layout is run: about
// the ink of a dozen short cells on a 1080p screen. Rules, borders and icons reach it too; they
// cost that layout and nothing else, since the sparse mode finds no text in them.
constexpr double kInkShare = 1.0 / 2000;
// A piece of the second layout that overlaps a line already found by more than this share of its
// area is that line's text again.
constexpr double kOverlapShare = 0.3;

int64_t area(const Rect& r) {
  return static_cast<int64_t>(std::max(0, r.right - r.left)) * std::max(0, r.bottom - r.top);
}

int64_t overlap(const Rect& a, const Rect& b) {
  return area(Rect{.left = std::max(a.left, b.left),
                   .top = std::max(a.top, b.top),
                   .right = std::min(a.right, b.right),
                   .bottom = std::min(a.bottom, b.bottom)});
}

// The ink of a piece: a piece is its words' box padded by 4 px and stretched to its row's
// ascender and descender lines, which for a lone word can be twice its height.
Rect ink_of(const Rect& piece, const Rect& line) {
  constexpr int kPadding = 4;
  return Rect{.left = std::max(line.left, piece.left + kPadding),
              .top = line.top,
              .right = std::min(line.right, piece.right - kPadding),
              .bottom = line.bottom};
}

// Against what the lines' pieces read, not the lines' boxes: a line's box can take in marks that
// none of its pieces reads, such as the line number before a line of code.
bool outside(const Rect& ink, const std::vector<LineLayout>& lines) {
  return std::none_of(lines.begin(), lines.end(), [&](const LineLayout& line) {
    return std::any_of(line.pieces.begin(), line.pieces.end(), [&](const Rect& piece) {
      const Rect read = ink_of(piece, line.box);
      return overlap(ink, read) > kOverlapShare * std::min(area(ink), area(read));
    });
  });
}

// Where a line that was not found at first goes in the reading order (see the header).
size_t position_for(const Rect& box, const std::vector<LineLayout>& lines) {
  size_t best = lines.size();
  int best_bottom = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Rect& r = lines[i].box;
    const bool shares_columns = r.left < box.right && box.left < r.right;
    if (shares_columns && r.bottom <= box.top + (box.bottom - box.top) / 2 &&
        (best == lines.size() || r.bottom > best_bottom)) {
      best = i;
      best_bottom = r.bottom;
    }
  }
  if (best != lines.size()) return best + 1;
  int best_right = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Rect& r = lines[i].box;
    const bool same_row = r.top < box.bottom && box.top < r.bottom;
    if (same_row && r.right <= box.left && (best == lines.size() || r.right > best_right)) {
      best = i;
      best_right = r.right;
    }
  }
  return best == lines.size() ? lines.size() : best + 1;
}

}  // namespace

void split_columns_taken_for_vertical_lines(Pix* binary, std::vector<LineLayout>& lines) {
  // At least three rows of small text, and four times as tall as wide.
  constexpr int kTallest = 48;
  // Rows of ink closer than this belong to one line (the dot of an i, a colon).
  constexpr int kLineGap = 2;
  constexpr int kPadding = 4;
  if (binary == nullptr || pixGetDepth(binary) != 1) return;
  std::vector<LineLayout> kept;
  std::vector<Rect> rows;
  size_t rows_at = 0;  // where the rows go: at the first column's place
  for (LineLayout& line : lines) {
    const int width = line.box.right - line.box.left;
    const int height = line.box.bottom - line.box.top;
    if (height < kTallest || height < 4 * width) {
      kept.push_back(std::move(line));
      continue;
    }
    if (rows.empty()) rows_at = kept.size();
    std::unique_ptr<Box, BoxDeleter> box(boxCreate(line.box.left, line.box.top, width, height));
    PixPtr column(box ? pixClipRectangle(binary, box.get(), nullptr) : nullptr);
    std::unique_ptr<Numa, NumaDeleter> ink_rows(
        column ? pixCountPixelsByRow(column.get(), nullptr) : nullptr);
    if (!ink_rows) continue;
    int run_top = -1, last_ink = -1;
    auto end_run = [&] {
      if (run_top >= 0) {
        rows.push_back(Rect{.left = line.box.left,
                            .top = line.box.top + run_top,
                            .right = line.box.right,
                            .bottom = line.box.top + last_ink + 1});
      }
      run_top = -1;
    };
    for (int y = 0; y < numaGetCount(ink_rows.get()); ++y) {
      l_int32 ink = 0;
      numaGetIValue(ink_rows.get(), y, &ink);
      if (ink == 0) {
        if (run_top >= 0 && y - last_ink > kLineGap) end_run();
        continue;
      }
      if (run_top < 0) run_top = y;
      last_ink = y;
    }
    end_run();
  }
  // A column of numbers of two digits may have been taken for two columns of single digits: the
  // rows side by side on one line are joined.
  std::vector<Rect> joined;
  for (const Rect& row : rows) {
    const int height = row.bottom - row.top;
    auto same_line = std::find_if(joined.begin(), joined.end(), [&](const Rect& other) {
      const int shared = std::min(row.bottom, other.bottom) - std::max(row.top, other.top);
      const int gap = std::max(row.left - other.right, other.left - row.right);
      return 2 * shared >= std::min(height, other.bottom - other.top) && gap <= height;
    });
    if (same_line == joined.end()) {
      joined.push_back(row);
    } else {
      *same_line = Rect{.left = std::min(same_line->left, row.left),
                        .top = std::min(same_line->top, row.top),
                        .right = std::max(same_line->right, row.right),
                        .bottom = std::max(same_line->bottom, row.bottom)};
    }
  }
  std::stable_sort(joined.begin(), joined.end(),
                   [](const Rect& a, const Rect& b) { return a.top < b.top; });
  std::vector<LineLayout> split;
  for (const Rect& row : joined) {
    split.push_back(LineLayout{
        .box = row,
        .pieces = {Rect{.left = std::max(0, row.left - kPadding),
                        .top = std::max(0, row.top - kPadding),
                        .right = std::min(pixGetWidth(binary), row.right + kPadding),
                        .bottom = std::min(pixGetHeight(binary), row.bottom + kPadding)}}});
  }
  kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(rows_at),
              std::make_move_iterator(split.begin()), std::make_move_iterator(split.end()));
  lines = std::move(kept);
}

bool ink_outside_lines(Pix* binary, const std::vector<LineLayout>& lines) {
  if (binary == nullptr || pixGetDepth(binary) != 1) return false;
  PixPtr rest(pixCopy(nullptr, binary));
  if (!rest) return false;
  for (const LineLayout& line : lines) {
    for (const Rect& piece : line.pieces) {
      // Widened by the padding again: smoothing around the ink is not ink outside it.
      const Rect read = ink_of(piece, line.box);
      std::unique_ptr<Box, BoxDeleter> box(boxCreate(read.left - 4, read.top - 2,
                                                     read.right - read.left + 8,
                                                     read.bottom - read.top + 4));
      if (box) pixClearInRect(rest.get(), box.get());
    }
  }
  l_int32 ink = 0;
  if (pixCountPixels(rest.get(), &ink, nullptr) != 0) return false;
  const double page = static_cast<double>(pixGetWidth(binary)) * pixGetHeight(binary);
  return ink > kInkShare * page;
}

void add_lines_outside(std::vector<LineLayout>& lines, const std::vector<LineLayout>& extra) {
  std::vector<LineLayout> found;
  for (const LineLayout& line : extra) {
    LineLayout kept{.box = {}, .pieces = {}};
    for (const Rect& piece : line.pieces) {
      if (outside(ink_of(piece, line.box), lines)) kept.pieces.push_back(piece);
    }
    if (kept.pieces.empty()) continue;
    if (kept.pieces.size() == line.pieces.size()) {
      kept.box = line.box;
    } else {
      // The line's box narrowed to the pieces kept.
      kept.box = Rect{.left = line.box.right, .top = line.box.top, .right = line.box.left,
                      .bottom = line.box.bottom};
      for (const Rect& piece : kept.pieces) {
        kept.box.left = std::max(line.box.left, std::min(kept.box.left, piece.left));
        kept.box.right = std::min(line.box.right, std::max(kept.box.right, piece.right));
      }
    }
    found.push_back(std::move(kept));
  }
  // Placed in the order the second layout gives them, each after the line it follows.
  for (LineLayout& line : found) {
    const size_t at = position_for(line.box, lines);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  }
}

}  // namespace quorin::vision_bridge
