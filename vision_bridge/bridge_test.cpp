// The C interface through the real engine, on images the tests render themselves.

#include <cairo.h>
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "test_images.h"
#include "vision_bridge.h"

namespace {

using quorin::test_support::TempDir;
using namespace quorin::vision_bridge::testing;

// Holds one record in owned storage, so assertions can still run after the bridge's array has been
// released.
struct Line {
  std::string text;
  float confidence;
  double x, y, w, h;
};

// The result of one recognize call: lines are filled only on code 0, and message only when the
// bridge set one.
struct Outcome {
  int32_t code = 0;
  std::vector<Line> lines;
  std::string message;
};

// Copies the records out and releases them; a NULL text is kept as "<null>".
std::vector<Line> take_lines(VNRecognizedTextRaw* array, int64_t count) {
  std::vector<Line> lines;
  for (int64_t i = 0; i < count; ++i) {
    const VNRecognizedTextRaw& r = array[i];
    lines.push_back(
        {r.text ? r.text : "<null>", r.confidence, r.bbox_x, r.bbox_y, r.bbox_w, r.bbox_h});
  }
  // Each array must be released exactly once, and here that is done with the count the bridge
  // returned.
  vn_recognized_text_free(array, count);
  return lines;
}

Outcome recognize(const std::string& path, int32_t level = 1, bool correction = true) {
  // Both outputs start as a non-null address and -1, so the checks can tell whether the call
  // overwrote them.
  VNRecognizedTextRaw* array = reinterpret_cast<VNRecognizedTextRaw*>(0x1);
  int64_t count = -1;
  char* message = nullptr;
  Outcome out;
  out.code = vn_recognize_text_in_path(path.c_str(), level, correction, &array, &count, &message);
  if (out.code != 0) {
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0);
  }
  if (message != nullptr) out.message = message;
  // The message is released whether or not it was set, so vn_string_free is also called with NULL
  // on success.
  vn_string_free(message);
  if (out.code == 0) {
    // On success, an empty result must come back as a null array with count 0, and a non-empty one
    // as a non-null array.
    EXPECT_EQ(array == nullptr, count == 0);
    out.lines = take_lines(array, count);
  }
  return out;
}

std::vector<std::string> texts(const Outcome& outcome) {
  std::vector<std::string> out;
  for (const Line& line : outcome.lines) out.push_back(line.text);
  return out;
}

TEST(VisionBridge, RecognisesARenderedLineWithItsBoxAndConfidence) {
  TempDir dir;
  auto png = render_png(dir / "line.png", "Quarterly report 2024", 1000, 120);
  Outcome out = recognize(png);
  ASSERT_EQ(out.code, 0);
  ASSERT_EQ(out.lines.size(), 1u);
  const Line& line = out.lines[0];
  EXPECT_EQ(line.text, "Quarterly report 2024");
  EXPECT_GT(line.confidence, 0.8f);
  EXPECT_LE(line.confidence, 1.0f);
  // Centred text: the box is symmetric about the middle of the image.
  EXPECT_NEAR(line.x + line.w / 2, 0.5, 0.03);
  EXPECT_NEAR(line.y + line.h / 2, 0.5, 0.06);
  EXPECT_GT(line.w, 0.3);
  EXPECT_LT(line.w, 0.9);
  EXPECT_GT(line.h, 0.2);
  EXPECT_LT(line.h, 0.6);
}

TEST(VisionBridge, GivesOneRecordPerLineInReadingOrder) {
  TempDir dir;
  const auto png = dir / "lines.png";
  stack_pngs({render_png(dir / "1.png", "Invoice received", 900, 100),
              render_png(dir / "2.png", "Payment pending", 900, 100),
              render_png(dir / "3.png", "Shipping today", 900, 100)},
             png);
  Outcome out = recognize(png);
  ASSERT_EQ(out.code, 0);
  EXPECT_EQ(texts(out),
            (std::vector<std::string>{"Invoice received", "Payment pending", "Shipping today"}));
  // The origin is at the bottom left, so earlier (higher) lines have larger y.
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_GT(out.lines[0].y, out.lines[1].y);
  EXPECT_GT(out.lines[1].y, out.lines[2].y);
}

TEST(VisionBridge, AnImageWithoutTextGivesNothingAndLeavesTheMessageAlone) {
  TempDir dir;
  auto png = render_png(dir / "blank.png", "", 800, 200);
  // The sentinel address lets the test see that success without text leaves the message pointer
  // unchanged, while array and count are still reset.
  VNRecognizedTextRaw* array = reinterpret_cast<VNRecognizedTextRaw*>(0x1);
  int64_t count = 5;
  char sentinel = 0;
  char* message = &sentinel;
  EXPECT_EQ(vn_recognize_text_in_path(png.c_str(), 1, true, &array, &count, &message), 0);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(message, &sentinel);
}

TEST(VisionBridge, EveryLevelAndCorrectionSettingReadsPlainText) {
  TempDir dir;
  auto png = render_png(dir / "levels.png", "Meeting notes for Friday", 900, 100);
  // 7 and -1 are not recognition levels (the C test shows vn_recognition_level_from_raw rejecting
  // 7), yet the request still succeeds with them.
  for (int32_t level : {1, 0, 7, -1}) {
    for (bool correction : {true, false}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " correction " << correction);
      Outcome out = recognize(png, level, correction);
      ASSERT_EQ(out.code, 0);
      EXPECT_EQ(texts(out), std::vector<std::string>{"Meeting notes for Friday"});
    }
  }
}

TEST(VisionBridge, TheAccurateLevelReadsSmallText) {
  // Text of about 9 px: the accurate level reads small lines again at twice their size.
  TempDir dir;
  const std::string text = "Please restart the application to install version 2.3.1";
  // A long sentence in a 24 px tall image, so the glyphs come out small.
  auto png = render_png(dir / "small.png", text, 500, 24);
  Outcome accurate = recognize(png, 1);
  ASSERT_EQ(accurate.code, 0);
  EXPECT_EQ(texts(accurate), std::vector<std::string>{text});
}

TEST(VisionBridge, ReadsEverySupportedContainer) {
  TempDir dir;
  auto png = render_png(dir / "source.png", "Downloads folder almost full", 1000, 100);
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  std::vector<Case> cases = {
      {"copy.png", read_bytes(png)},
      {"copy.jpg", encode_as(png, IFF_JFIF_JPEG)},
      {"copy.tiff", encode_as(png, IFF_TIFF_ZIP)},
      {"copy.webp", encode_as(png, IFF_WEBP)},
      {"copy.bmp", encode_as(png, IFF_BMP)},
      {"copy.gif", encode_as(png, IFF_GIF)},
      {"named-wrongly.jpg", read_bytes(png)},
  };
  // HEIC is tried only when heic_of returns bytes; an empty result drops the case.
  if (auto heic = heic_of(png); !heic.empty()) cases.push_back({"copy.heic", heic});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir / c.name, c.bytes);
    Outcome out = recognize(dir / c.name);
    ASSERT_EQ(out.code, 0) << out.message;
    EXPECT_EQ(texts(out), std::vector<std::string>{"Downloads folder almost full"});
  }
}

TEST(VisionBridge, AnAnimatedGifIsReadFromItsFirstFrame) {
  TempDir dir;
  auto first = render_png(dir / "first.png", "First frame only", 800, 100);
  auto second = render_png(dir / "second.png", "Second frame text", 800, 100);
  write_bytes(dir / "animated.gif", two_frame_gif(first, second));
  Outcome out = recognize(dir / "animated.gif");
  ASSERT_EQ(out.code, 0) << out.message;
  // Only the first frame's text may appear in the result.
  EXPECT_EQ(texts(out), std::vector<std::string>{"First frame only"});
}

TEST(VisionBridge, OrientationMetadataIsNotApplied) {
  TempDir dir;
  auto png = render_png(dir / "upright.png", "Stored upright", 800, 120);
  write_bytes(dir / "rotated.jpg", jpeg_with_orientation(png));
  Outcome out = recognize(dir / "rotated.jpg");
  ASSERT_EQ(out.code, 0) << out.message;
  ASSERT_EQ(texts(out), std::vector<std::string>{"Stored upright"});
  // The box lies across the stored (landscape) grid.
  EXPECT_GT(out.lines[0].w, out.lines[0].h);
}

TEST(VisionBridge, RelativePathsResolveAgainstTheWorkingDirectory) {
  TempDir dir;
  render_png(dir / "relative.png", "Relative path", 700, 100);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  Outcome out = recognize("relative.png");
  // The working directory is restored before any ASSERT can return early, so later tests run where
  // they started.
  std::filesystem::current_path(previous);
  ASSERT_EQ(out.code, 0);
  EXPECT_EQ(texts(out), std::vector<std::string>{"Relative path"});
}

TEST(VisionBridge, ConcurrentCallsFromSeveralThreadsAreIndependent) {
  TempDir dir;
  const std::vector<std::string> words = {"Alpha report", "Bravo invoice", "Charlie budget",
                                          "Delta summary"};
  std::vector<std::filesystem::path> paths;
  for (size_t i = 0; i < words.size(); ++i) {
    paths.push_back(render_png(dir / ("t" + std::to_string(i) + ".png"), words[i], 700, 100));
  }
  std::vector<std::vector<std::string>> seen(words.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < words.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        // Thread t in round r reads paths[(t + r) % 4] at level r % 2. For example, thread 3 in
        // round 1 reads paths[0], "Alpha report", at level 1, so each image is read by several
        // threads at mixed levels.
        Outcome out = recognize(paths[(t + round) % paths.size()], round % 2);
        // Each thread writes only its own seen[t], so no lock is needed. An empty result is
        // recorded as an empty string and fails the comparison.
        seen[t].push_back(out.lines.empty() ? "" : out.lines[0].text);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < words.size(); ++t) {
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(seen[t][round], words[(t + round) % words.size()]);
    }
  }
}

// A pixel buffer made from a rendered PNG, placed at the top of a taller white canvas.
struct CanvasBuffer {
  std::vector<unsigned char> pixels;
  // raw's base address points into pixels, so the buffer must outlive any use of raw, and a copy's
  // raw still points at the original's pixels.
  VNPixelBufferRaw raw{};
};

CanvasBuffer canvas_from(const std::filesystem::path& png, int extra_rows, bool bgra) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  CanvasBuffer buffer;
  // Rows are 16 bytes longer than the pixels need, so the bridge must honour the given row stride:
  // a width of 900 gives 3616-byte rows.
  const int row_bytes = width * 4 + 16;  // padded rows
  // The whole canvas starts white, so the extra rows below the copied image stay blank.
  buffer.pixels.assign(static_cast<size_t>(row_bytes) * (height + extra_rows), 0xFF);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // cairo stores native-endian 0xAARRGGBB: B, G, R, A in memory here.
      const unsigned char* in = data + y * stride + x * 4;
      unsigned char* out = buffer.pixels.data() + y * row_bytes + x * 4;
      // RGBA output swaps cairo's first and third bytes; BGRA keeps cairo's order.
      out[0] = bgra ? in[0] : in[2];
      out[1] = in[1];
      out[2] = bgra ? in[2] : in[0];
      // Alpha is forced to opaque, whatever cairo held.
      out[3] = 0xFF;
    }
  }
  cairo_surface_destroy(surface);
  // The height includes the extra rows, so the rendered image fills only the top height / (height
  // + extra_rows) of the buffer.
  buffer.raw = {buffer.pixels.data(), width, height + extra_rows, row_bytes,
                bgra ? VNPixelFormatRawBGRA32 : VNPixelFormatRawRGBA32};
  return buffer;
}

TEST(VisionBridge, PixelBuffersAreReadInBothByteOrdersWithTheOriginAtTheBottomLeft) {
  TempDir dir;
  auto png = render_png(dir / "top.png", "Top of the canvas", 900, 100);
  for (bool bgra : {false, true}) {
    SCOPED_TRACE(bgra ? "BGRA" : "RGBA");
    // 100 rendered rows over 400 blank ones: the text sits in the top fifth of a 500-row buffer.
    CanvasBuffer buffer = canvas_from(png, 400, bgra);
    VNRecognizedTextRaw* array = nullptr;
    int64_t count = 0;
    char* message = nullptr;
    ASSERT_EQ(vn_recognize_text_in_pixel_buffer(&buffer.raw, 1, true, &array, &count, &message), 0);
    std::vector<Line> lines = take_lines(array, count);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Top of the canvas");
    // Text in the top fifth of the canvas has y near 1, measured from the bottom.
    EXPECT_GT(lines[0].y, 0.8);
    EXPECT_LE(lines[0].y + lines[0].h, 1.0);
  }
}

TEST(VisionBridge, UnusablePixelBufferDescriptionsFailTheRequest) {
  unsigned char pixel[4] = {255, 255, 255, 255};
  struct Case {
    const char* what;
    VNPixelBufferRaw raw;
  };
  // Each description is unusable in one way: a null base, a zero width, a 2-pixel row needing 8
  // bytes within a 4-byte stride, an unknown format value, and a 100000 × 100000 size.
  const std::vector<Case> cases = {
      {"no base address", {nullptr, 1, 1, 4, VNPixelFormatRawRGBA32}},
      {"zero width", {pixel, 0, 1, 4, VNPixelFormatRawRGBA32}},
      {"short rows", {pixel, 2, 1, 4, VNPixelFormatRawRGBA32}},
      {"unknown format", {pixel, 1, 1, 4, 12345}},
      {"enormous", {pixel, 100000, 100000, 400000, VNPixelFormatRawRGBA32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VNRecognizedTextRaw* array = reinterpret_cast<VNRecognizedTextRaw*>(0x1);
    int64_t count = 3;
    char* message = nullptr;
    EXPECT_EQ(vn_recognize_text_in_pixel_buffer(&c.raw, 1, true, &array, &count, &message), -3);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0);
    ASSERT_NE(message, nullptr);
    // rfind from position 0 checks that the message starts with the prefix; the text after it is
    // not fixed here.
    EXPECT_EQ(std::string(message).rfind("VNImageRequestHandler.perform failed: ", 0), 0u);
    vn_string_free(message);
  }
  VNRecognizedTextRaw* array = nullptr;
  int64_t count = 0;
  // A null description is refused with -3 too, also when no message pointer is given.
  EXPECT_EQ(vn_recognize_text_in_pixel_buffer(nullptr, 1, true, &array, &count, nullptr), -3);
}

TEST(VisionBridge, MissingOutParametersAreRefusedWithoutACrash) {
  int64_t count = 7;
  char* message = nullptr;
  // A null array pointer gives -1; count is still cleared and a message is still allocated.
  EXPECT_EQ(vn_recognize_text_in_path("/tmp/x.png", 1, true, nullptr, &count, &message), -1);
  EXPECT_EQ(count, 0);
  ASSERT_NE(message, nullptr);
  vn_string_free(message);
}

TEST(VisionBridge, TheRenderHelperWritesAPngOfTheRequestedSize) {
  TempDir dir;
  auto png = dir / "size.png";
  ASSERT_EQ(vn_test_helper_render_text_png("Size check", 640, 120, png.c_str()), 0);
  std::vector<unsigned char> bytes = read_bytes(png);
  ASSERT_GT(bytes.size(), 24u);
  // Bytes 1 to 3 of the PNG signature spell PNG. The IHDR width and height follow, big-endian, at
  // offsets 16 and 20.
  EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
  auto be32 = [&](size_t at) {
    return (bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
  };
  EXPECT_EQ(be32(16), 640);
  EXPECT_EQ(be32(20), 120);
}

TEST(VisionBridge, TheRenderHelperFailsWithoutWritingAnything) {
  TempDir dir;
  struct Case {
    const char* what;
    const char* text;
    int width, height;
    std::filesystem::path path;
  };
  const std::vector<Case> cases = {
      {"zero width", "Text", 0, 100, dir / "zero-width.png"},
      {"negative height", "Text", 100, -5, dir / "negative.png"},
      {"NULL text", nullptr, 100, 100, dir / "null.png"},
      {"missing folder", "Text", 100, 100, dir / "missing" / "out.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each bad argument gives -99, and the path must not exist afterwards, so no partial file is
    // left behind.
    EXPECT_EQ(vn_test_helper_render_text_png(c.text, c.width, c.height, c.path.c_str()), -99);
    EXPECT_FALSE(std::filesystem::exists(c.path));
  }
  EXPECT_EQ(vn_test_helper_render_text_png("Text", 100, 100, nullptr), -99);
}

}  // namespace
