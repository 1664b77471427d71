// Screens as people take them: text on coloured rows and cells, a dark code editor with its line
// numbers, a page with a rule and an underlined link. Each is painted here with cairo and pango
// and read through the C interface.

#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vision_bridge.h"

namespace {

using quorin::test_support::TempDir;

struct Colour {
  double r, g, b;
};

Colour hex(unsigned rgb) {
  return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0};
}

// A screen: filled rectangles and lines of text at their top-left corners, in the points of a
// display of the given scale (2 for a HiDPI display, whose pixels are twice as many each way).
class Screen {
 public:
  Screen(int width, int height, Colour ground, int scale = 1)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width * scale, height * scale)),
        cr_(cairo_create(surface_)) {
    cairo_scale(cr_, scale, scale);
    fill(0, 0, width, height, ground);
  }
  ~Screen() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  void fill(double x, double y, double w, double h, Colour colour) {
    cairo_set_source_rgb(cr_, colour.r, colour.g, colour.b);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
  }

  // `font` as pango describes it, e.g. "DejaVu Sans 14px"; returns the text's width.
  int text(double x, double y, const std::string& text, Colour colour,
           const char* font = "DejaVu Sans 14px") {
    PangoLayout* layout = pango_cairo_create_layout(cr_);
    PangoFontDescription* description = pango_font_description_from_string(font);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_set_source_rgb(cr_, colour.r, colour.g, colour.b);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    pango_font_description_free(description);
    g_object_unref(layout);
    return width;
  }

  std::filesystem::path write(const std::filesystem::path& path) {
    cairo_surface_flush(surface_);
    EXPECT_EQ(cairo_surface_write_to_png(surface_, path.c_str()), CAIRO_STATUS_SUCCESS);
    return path;
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

struct Line {
  std::string text;
  float confidence;
  double height;
};

std::vector<Line> read_lines(const std::filesystem::path& png) {
  VNRecognizedTextRaw* array = nullptr;
  int64_t count = 0;
  char* message = nullptr;
  const int32_t code = vn_recognize_text_in_path(png.c_str(), 1, true, &array, &count, &message);
  EXPECT_EQ(code, 0) << (message != nullptr ? message : "");
  vn_string_free(message);
  std::vector<Line> lines;
  for (int64_t i = 0; i < count; ++i) {
    lines.push_back({array[i].text != nullptr ? array[i].text : "", array[i].confidence,
                     array[i].bbox_h});
  }
  vn_recognized_text_free(array, count);
  return lines;
}

// The words of the lines, split at spaces.
std::vector<std::string> words_of(const std::vector<Line>& lines) {
  std::vector<std::string> words;
  for (const Line& line : lines) {
    std::istringstream in(line.text);
    for (std::string word; in >> word;) words.push_back(word);
  }
  return words;
}

// The expected words that were not read (each read word counts once).
std::vector<std::string> missing(std::vector<std::string> expected, std::vector<std::string> read) {
  std::vector<std::string> absent;
  for (const std::string& word : expected) {
    auto found = std::find(read.begin(), read.end(), word);
    if (found == read.end()) {
      absent.push_back(word);
    } else {
      read.erase(found);
    }
  }
  return absent;
}

// The words without the marks around them, as a misread bracket or stop leaves them.
std::vector<std::string> bare(std::vector<std::string> words) {
  for (std::string& word : words) {
    while (!word.empty() && std::ispunct(static_cast<unsigned char>(word.back()))) word.pop_back();
    while (!word.empty() && std::ispunct(static_cast<unsigned char>(word.front()))) {
      word.erase(word.begin());
    }
  }
  return words;
}

// Every line holds text: none is empty (nor only marks, unless they may be text, as a closing
// brace of code is), and none is a doubtful reading.
void expect_only_text_lines(const std::vector<Line>& lines, bool marks_are_text) {
  for (const Line& line : lines) {
    const bool has_letters = std::any_of(line.text.begin(), line.text.end(),
                                         [](unsigned char c) { return std::isalnum(c) != 0; });
    EXPECT_FALSE(line.text.empty()) << "an empty line";
    EXPECT_TRUE(has_letters || marks_are_text) << "a line without text: \"" << line.text << "\"";
    EXPECT_GE(line.confidence, 0.5f) << "a doubtful line: \"" << line.text << "\"";
  }
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

TEST(VisionBridgeScreens, ColouredRowsAndANarrowColumnOfCellsAreRead) {
  TempDir dir;
  // A light page; every other row navy with light text and its change in red or green; the first
  // column yellow digits in a black column, as a timetable's line numbers.
  Screen screen(640, 400, hex(0xffffff));
  const char* names[] = {"Acme", "Globex", "Initech", "Umbrella", "Hooli", "Cyberdyne",
                         "Soylent", "Tyrell", "Wonka", "Oscorp"};
  const char* changes[] = {"+1.25%", "-3.40%", "+0.75%", "-2.10%", "+4.05%",
                           "-0.55%", "+2.60%", "-1.95%", "+3.30%", "-4.45%"};
  std::vector<std::string> expected;
  for (int row = 0; row < 10; ++row) {
    const double y = 20 + row * 36;
    const bool navy = row % 2 == 0;
    if (navy) screen.fill(80, y, 550, 36, hex(0x1c2b4a));
    const Colour text = navy ? hex(0xe6edf3) : hex(0x1f2328);
    screen.fill(20, y, 36, 36, hex(0x000000));
    const std::string line_number = std::to_string(row * 3 + 17);
    screen.text(28, y + 9, line_number, hex(0xffd60a), "DejaVu Sans Bold 14px");
    screen.text(90, y + 9, names[row], text);
    screen.text(300, y + 9, std::to_string(120 + row * 37) + ".00", text);
    const Colour change = !navy ? text : changes[row][0] == '+' ? hex(0x3fb950) : hex(0xf85149);
    screen.text(480, y + 9, changes[row], change);
    expected.insert(expected.end(), {line_number, names[row], std::to_string(120 + row * 37) + ".00",
                                     changes[row]});
  }
  const std::vector<Line> lines = read_lines(screen.write(dir / "table.png"));
  EXPECT_EQ(missing(expected, words_of(lines)), std::vector<std::string>{})
      << "read: " << joined(words_of(lines));
}

TEST(VisionBridgeScreens, ADarkCodeEditorIsReadWithItsLineNumbers) {
  TempDir dir;
  // At a HiDPI scale and an editor's tight line spacing, where the layout takes the column of
  // line numbers for vertical text.
  Screen screen(760, 470, hex(0x0d1117), 2);
  const char* code[] = {
      "#include <vector>",
      "",
      "int count_lines(const std::vector<Line>& lines) {",
      "  int total = 0;",
      "  for (const Line& line : lines) {",
      "    if (line.text.empty()) continue;",
      "    total += 1;",
      "  }",
      "  return total;",
      "}",
      "",
      "// the lines that hold text, counted once",
      "int count_words(const std::vector<Line>& lines) {",
      "  int words = 0;",
      "  for (const Line& line : lines) words += line.words;",
      "  return words;",
      "}",
      "",
      "// every word of every line",
      "",
  };
  const Colour keyword = hex(0xff7b72);
  const Colour plain = hex(0xe6edf3);
  const Colour comment = hex(0x8b949e);
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    const double y = 10 + i * 22;
    const std::string number = std::to_string(i + 1);
    screen.text(36 - 9.0 * number.size(), y, number, hex(0x6e7681), "DejaVu Sans Mono 13px");
    const std::string line = code[i];
    const Colour colour = line.rfind("//", 0) == 0                                ? comment
                          : line.find("int ") != std::string::npos || line[0] == '#' ? keyword
                                                                                      : plain;
    screen.text(64, y, line, colour, "DejaVu Sans Mono 13px");
    expected.push_back(number);
  }
  const std::vector<Line> lines = read_lines(screen.write(dir / "editor.png"));
  const std::vector<std::string> words = words_of(lines);
  EXPECT_EQ(missing(expected, bare(words)), std::vector<std::string>{})
      << "read: " << joined(words);
  expect_only_text_lines(lines, true);
  EXPECT_EQ(missing({"count_lines(const", "total", "return", "continue;"}, words),
            std::vector<std::string>{})
      << "read: " << joined(words);
}

TEST(VisionBridgeScreens, RulesUnderlinesAndBordersGiveNoLinesOfTheirOwn) {
  TempDir dir;
  // A dark documentation page at a HiDPI scale: a heading over an 8 point rule, a paragraph with a
  // link underlined 2 points below its text, a note in a bordered box, a blue button and another
  // rule.
  Screen screen(900, 380, hex(0x0d1117), 2);
  const Colour text = hex(0xe6edf3);
  screen.text(30, 20, "Decoding limits", text, "DejaVu Sans Bold 22px");
  screen.fill(30, 58, 840, 8, hex(0x3d444d));
  screen.text(30, 84, "The dimensions are checked from the header before any memory is", text);
  const int before = screen.text(30, 110, "allocated, as described in", text);
  const int link = screen.text(34 + before, 110, "the decoding notes", hex(0x4493f8));
  screen.fill(34 + before, 128, link, 2, hex(0x4493f8));
  screen.text(38 + before + link, 110, "of this page.", text);
  screen.fill(30, 150, 840, 1, hex(0x3d444d));
  screen.fill(30, 150, 1, 50, hex(0x3d444d));
  screen.fill(869, 150, 1, 50, hex(0x3d444d));
  screen.fill(30, 199, 840, 1, hex(0x3d444d));
  screen.text(46, 165, "Note: pixel buffers obey the same side and area limits.", text);
  screen.fill(30, 226, 160, 36, hex(0x1f6feb));
  screen.text(52, 234, "Read more", hex(0xffffff));
  screen.fill(30, 290, 840, 8, hex(0x3d444d));
  screen.text(30, 312, "Anything else gives the message that the image cannot be loaded.", text);
  const std::vector<Line> lines = read_lines(screen.write(dir / "rules.png"));
  const std::vector<std::string> words = words_of(lines);
  EXPECT_EQ(missing({"Decoding", "limits", "dimensions", "allocated,", "decoding", "notes",
                     "page.", "Note:", "buffers", "limits.", "Read", "more", "Anything", "loaded."},
                    words),
            std::vector<std::string>{})
      << "read: " << joined(words);
  expect_only_text_lines(lines, false);
}

}  // namespace
