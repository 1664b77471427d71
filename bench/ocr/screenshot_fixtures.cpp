/*
 * Renders 1920 x 1080 desktop-like screenshots with cairo and pango and records the words that are
 * actually drawn, so recognised text can be scored against them. render_screenshots seeds one
 * mt19937 and passes it to render_one for each file in turn, so each image depends on every draw
 * before it, and the whole set repeats for a given seed. render_one paints the backgrounds, then a
 * sidebar of short labels, then one or two main columns. Each line goes through draw_line, which
 * drops trailing words until the line fits and records only the words it kept.
 */
#include "screenshot_fixtures.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <array>
#include <random>
#include <string_view>

namespace quorin::bench {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Words are picked uniformly from this list, with replacement; the list includes digits, symbols
// and mixed tokens as well as plain words.
constexpr std::array<std::string_view, 96> kWords = {
    "Settings",  "Library",    "Recent",    "Shared",   "Favourites", "Downloads",
    "Documents", "Screenshot", "Meeting",   "notes",    "project",    "review",
    "invoice",   "payment",    "received",  "Monday",   "Tuesday",    "Friday",
    "January",   "March",      "October",   "account",  "password",   "update",
    "available", "install",    "restart",   "network",  "connected",  "storage",
    "almost",    "full",       "delete",    "files",    "search",     "results",
    "found",     "message",    "from",      "team",     "about",      "the",
    "new",       "design",     "for",       "mobile",   "app",        "please",
    "send",      "report",     "before",    "deadline", "weekly",     "summary",
    "budget",    "approved",   "shipping",  "address",  "order",      "total",
    "price",     "quantity",   "customer",  "support",  "ticket",     "status",
    "open",      "closed",     "pending",   "draft",    "calendar",   "reminder",
    "tomorrow",  "morning",    "afternoon", "evening",  "photo",      "album",
    "camera",    "video",      "music",     "playlist", "download",   "upload",
    "complete",  "error",      "warning",   "details",  "version",    "release",
    "2024",      "14:30",      "$19.99",    "42%",      "v2.3.1",     "user@example.com"};

struct Colour {
  double r, g, b;
};

// The count is drawn uniformly from min_words to max_words inclusive, and repeated words are
// possible.
std::vector<std::string> pick_words(std::mt19937& rng, int min_words, int max_words) {
  std::uniform_int_distribution<int> length(min_words, max_words);
  std::uniform_int_distribution<size_t> pick(0, kWords.size() - 1);
  std::vector<std::string> words;
  const int n = length(rng);
  for (int i = 0; i < n; ++i) {
    std::string word(kWords[pick(rng)]);
    // Subtracting 32 turns ASCII 'a' to 'z' into 'A' to 'Z', so "notes" becomes "Notes"; tokens
    // starting with a digit or '$' stay as they are.
    if (i == 0 && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
    words.push_back(std::move(word));
  }
  return words;
}

// Words are joined with single spaces; an empty vector gives an empty string.
std::string join(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += word;
  }
  return line;
}

// Draws as many of `words` as fit in `max_width` and appends the drawn ones to `drawn`.
void draw_line(cairo_t* cr, std::vector<std::string> words, double x, double y, int pixel_size,
               bool bold, Colour colour, int max_width, std::vector<std::string>& drawn) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(bold ? "Sans Bold" : "Sans");
  // The absolute size is in Pango units, so pixel_size is in device pixels.
  pango_font_description_set_absolute_size(font, pixel_size * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  int width = 0, height = 0;
  for (;;) {
    pango_layout_set_text(layout, join(words).c_str(), -1);
    pango_layout_get_pixel_size(layout, &width, &height);
    // At least one word is always kept, even if it alone is wider than max_width; the dropped
    // words never reach drawn, so the expected words match the image.
    if (width <= max_width || words.size() == 1) break;
    words.pop_back();
  }
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  // A font description and a layout are created for each line and freed here.
  g_object_unref(layout);
  drawn.insert(drawn.end(), words.begin(), words.end());
}

Screenshot render_one(const std::filesystem::path& path, std::mt19937& rng) {
  Screenshot shot{.path = path};
  // The surface has no alpha channel, so the PNG written from it has none either.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  // A sidebar and a main panel, each with its own background, like a desktop window.
  std::uniform_real_distribution<double> light(0.90, 0.98);
  const double grey = light(rng);
  // The grey is drawn from 0.90 to 0.98; blue gets 0.01 more, so 0.95 gives (0.95, 0.95, 0.96).
  cairo_set_source_rgb(cr, grey, grey, grey + 0.01);
  // The sidebar is 360 pixels wide, and its text is clipped to 300 pixels starting at x 28.
  cairo_rectangle(cr, 0, 0, 360, kHeight);
  cairo_fill(cr);

  const std::array<Colour, 4> ink = {
      {{0.1, 0.1, 0.1}, {0.25, 0.25, 0.3}, {0.05, 0.2, 0.5}, {0.35, 0.1, 0.1}}};
  std::uniform_int_distribution<int> line_total(10, 60);
  std::uniform_int_distribution<int> size(13, 28);
  std::uniform_int_distribution<int> colour_pick(0, static_cast<int>(ink.size()) - 1);
  std::bernoulli_distribution bold(0.25);

  const int lines = line_total(rng);
  // Sidebar first (short labels), then the main panel in one or two columns.
  const int sidebar_lines = std::min(lines, 4 + lines / 6);
  double y = 24;
  for (int i = 0; i < sidebar_lines && y < kHeight - 40; ++i) {
    // Sidebar text is smaller than main text: halving 13 to 28 with integer division and adding 7.
    const int px = size(rng) / 2 + 7;  // 13..21
    draw_line(cr, pick_words(rng, 1, 3), 28, y, px, bold(rng), ink[colour_pick(rng)], 300,
              shot.words);
    ++shot.line_count;
    // Sidebar lines are spaced at 2.2 times their size, so 21 px advances 46.2 px.
    y += px * 2.2;
  }

  // Only sidebar lines actually drawn are subtracted, so lines cut off by the height limit move to
  // the main panel.
  const int main_lines = lines - shot.line_count;
  const bool two_columns = main_lines > 30;
  // More than 30 main lines means two columns of (n + 1) / 2; for 45, the first takes 23 and the
  // second stops at 22 because drawn reaches 45.
  const int per_column = two_columns ? (main_lines + 1) / 2 : main_lines;
  int drawn = 0;
  for (int column = 0; column < (two_columns ? 2 : 1); ++column) {
    y = 30;
    const double x = column == 0 ? 400 : 1180;
    for (int i = 0; i < per_column && drawn < main_lines; ++i, ++drawn) {
      const int px = size(rng);
      // A line whose bottom would pass y 1070 ends the column, and the remaining lines of that
      // column are dropped.
      if (y + px * 1.6 > kHeight - 10) break;
      draw_line(cr, pick_words(rng, 2, 8), x, y, px, bold(rng), ink[colour_pick(rng)],
                two_columns ? 720 : 1480, shot.words);
      ++shot.line_count;
      y += px * (two_columns ? 1.55 : 1.8);
    }
  }

  cairo_surface_flush(surface);
  // The surface is flushed first so every drawing operation reaches the pixels before they are
  // written.
  cairo_surface_write_to_png(surface, path.c_str());
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return shot;
}

}  // namespace

std::vector<Screenshot> render_screenshots(const std::filesystem::path& folder, int count,
                                           unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Screenshot> shots;
  for (int i = 0; i < count; ++i) {
    // Files are named screenshot-0.png, screenshot-1.png and so on; a count of zero or less gives
    // an empty vector.
    shots.push_back(render_one(folder / ("screenshot-" + std::to_string(i) + ".png"), rng));
  }
  return shots;
}

}  // namespace quorin::bench
