/*
 * Tests copying a picture to the clipboard and the decoding that comes before it. Tests guarded by
 * QUORIN_REQUIRE_DESKTOP write to the real clipboard and read it back with xclip into a file in
 * the fixture's temporary directory. The other tests call decode_rgba_image or decode_rgba_data
 * directly on inputs built in that directory. Some inputs are PNGs described by a PngSpec, some
 * are images Leptonica writes in its formats, and some are hand-written bytes.
 */
#include "clipboard/clipboard.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <fstream>

#include "native_window/testing/desktop_test.h"
#include "native_window/testing/test_png.h"
#include "support/temp_dir.h"

namespace quorin {
namespace {

using test_support::PngSpec;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Offset into tightly packed row-major RGBA: pixel (3, 3) of a 20-wide image starts at (3 * 20 +
// 3) * 4 = 252.
std::array<uint8_t, 4> pixel(const RgbaImage& image, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * image.width + x) * 4;
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

class ClipboardTest : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT, so the path is still returned and the test goes on to report the
  // decode result.
  std::string png_file(const std::string& name, const PngSpec& spec) {
    const auto path = (temp_ / name).string();
    EXPECT_TRUE(test_support::write_png(path, spec));
    return path;
  }

  // The file written from a Leptonica image in one of its formats.
  std::string leptonica_file(const std::string& name, int format) {
    // GIF takes colour-mapped pictures; grey is the simplest.
    Pix* pix = pixCreate(20, 10, format == IFF_GIF ? 8 : 32);
    pixSetAllArbitrary(pix, format == IFF_GIF ? 0x60 : 0x3060c000);
    l_uint8* data = nullptr;
    size_t size = 0;
    // pixWriteMem returns 0 on success and allocates the buffer itself, which is why lept_free
    // releases it after the bytes are copied out.
    EXPECT_EQ(pixWriteMem(&data, &size, pix, format), 0);
    pixDestroy(&pix);
    const auto path = (temp_ / name).string();
    write_bytes(path, std::string(reinterpret_cast<char*>(data), size));
    lept_free(data);
    return path;
  }

  std::string clipboard_output(const std::string& target) {
    const auto out = (temp_ / "clipboard.out").string();
    // xclip runs as a separate process and asks for the given target; with TARGETS it prints the
    // list of offered formats instead of data.
    EXPECT_EQ(test_support::run_command("xclip -selection clipboard -t " + target + " -o", out), 0);
    return out;
  }

  test_support::TempDir temp_;
};

TEST_F(ClipboardTest, CopiedPngReadsBackFromTheClipboardWithItsSizeAndPixels) {
  QUORIN_REQUIRE_DESKTOP();
  const auto path = png_file("shot.png", test_support::gradient_png(37, 23));
  ASSERT_TRUE(copy_image_from_path(path).has_value());

  // image/png should be among the offered formats because the copy registers every writable image
  // target.
  const auto targets = file_text(clipboard_output("TARGETS"));
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;

  GError* error = nullptr;
  GdkPixbuf* back = gdk_pixbuf_new_from_file(clipboard_output("image/png").c_str(), &error);
  ASSERT_NE(back, nullptr) << (error ? error->message : "");
  ASSERT_EQ(gdk_pixbuf_get_width(back), 37);
  ASSERT_EQ(gdk_pixbuf_get_height(back), 23);
  const int channels = gdk_pixbuf_get_n_channels(back);
  const int stride = gdk_pixbuf_get_rowstride(back);
  const guchar* bytes = gdk_pixbuf_read_pixels(back);
  for (int y = 0; y < 23; ++y) {
    for (int x = 0; x < 37; ++x) {
      const guchar* p = bytes + y * stride + x * channels;
      // Each expected channel is cast to uint8_t to match the gradient's byte values; at (36, 22)
      // that is red 252, green 242 and blue 174.
      ASSERT_EQ(p[0], static_cast<uint8_t>(x * 7)) << x << "," << y;
      ASSERT_EQ(p[1], static_cast<uint8_t>(y * 11)) << x << "," << y;
      ASSERT_EQ(p[2], static_cast<uint8_t>((x + y) * 3)) << x << "," << y;
      // A PNG read back without alpha has three channels, so alpha is checked only when present; a
      // copied opaque picture must read back as 255.
      if (channels == 4) {
        ASSERT_EQ(p[3], 255);
      }
    }
  }
  g_object_unref(back);
}

TEST_F(ClipboardTest, FailedCopyLeavesTheClipboardAsItWas) {
  QUORIN_REQUIRE_DESKTOP();
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // Puts known text on the clipboard first, so the test can show the failed copy did not replace
  // it.
  gtk_clipboard_set_text(clipboard, "kept text", -1);
  const auto heic = (temp_ / "photo.heic").string();
  write_bytes(heic, "not decoded at all, whatever it holds");

  // The file fails in decoding, which copy_image_from_path reaches before any clipboard call.
  EXPECT_TRUE(copy_image_from_path(heic).error().starts_with("Could not decode image at "));
  EXPECT_EQ(file_text(clipboard_output("UTF8_STRING")), "kept text");
}

// One PNG layout to decode, and the RGBA value its top-left pixel must become.
struct ConversionCase {
  const char* name;
  PngSpec spec;
  std::array<uint8_t, 4> first_pixel;
};

// The 16-bit case keeps each sample's high byte: 0xab12, 0x3456 and 0xfedc give 0xab, 0x34 and
// 0xfe. In the palette cases the first pixel is index 1 or index 0, and index 0 takes alpha 0 from
// the transparency entry.
TEST_F(ClipboardTest, EveryPngPixelFormatBecomesEightBitRgba) {
  const std::vector<ConversionCase> cases = {
      {"grey", {2, 1, PNG_COLOR_TYPE_GRAY, 8, {0x40, 0xc0}, {}, {}}, {0x40, 0x40, 0x40, 255}},
      {"grey with alpha",
       {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0x80, 0x20}, {}, {}},
       {0x80, 0x80, 0x80, 0x20}},
      {"palette",
       {2, 1, PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {{10, 20, 30}, {200, 100, 50}}, {}},
       {200, 100, 50, 255}},
      {"palette with transparency",
       {2, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1}, {{10, 20, 30}, {200, 100, 50}}, {0, 255}},
       {10, 20, 30, 0}},
      {"16-bit colour",
       {1, 1, PNG_COLOR_TYPE_RGB, 16, {0xab, 0x12, 0x34, 0x56, 0xfe, 0xdc}, {}, {}},
       {0xab, 0x34, 0xfe, 255}},
      {"16-bit grey",
       {1, 1, PNG_COLOR_TYPE_GRAY, 16, {0x7f, 0xff}, {}, {}},
       {0x7f, 0x7f, 0x7f, 255}},
      {"transparent RGBA",
       {1, 1, PNG_COLOR_TYPE_RGBA, 8, {0x11, 0x22, 0x33, 0x00}, {}, {}},
       {0x11, 0x22, 0x33, 0x00}},
      {"half transparent RGBA",
       {1, 1, PNG_COLOR_TYPE_RGBA, 8, {0x11, 0x22, 0x33, 0x80}, {}, {}},
       {0x11, 0x22, 0x33, 0x80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode_rgba_image(png_file("case.png", c.spec));
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->width, c.spec.width);
    EXPECT_EQ(image->height, c.spec.height);
    // The buffer must hold exactly four bytes per pixel whatever the source format, since
    // pixbuf_for and pixel() both assume that packing.
    EXPECT_EQ(image->pixels.size(), static_cast<size_t>(c.spec.width) * c.spec.height * 4);
    EXPECT_EQ(pixel(*image, 0, 0), c.first_pixel);
  }
}

// Mixed-case names such as b.JPEG, g.PNG and i.Bmp check that the extension test ignores case;
// every format must decode as opaque at an inner pixel.
TEST_F(ClipboardTest, EachFormatIsReadUnderEveryExtensionOfTheLibrary) {
  const std::vector<std::pair<std::string, int>> files = {
      {"a.jpg", IFF_JFIF_JPEG}, {"b.JPEG", IFF_JFIF_JPEG}, {"c.gif", IFF_GIF},
      {"d.tiff", IFF_TIFF_ZIP}, {"e.tif", IFF_TIFF_LZW},   {"f.webp", IFF_WEBP},
      {"g.PNG", IFF_PNG},       {"h.bmp", IFF_BMP},        {"i.Bmp", IFF_BMP},
  };
  for (const auto& [name, format] : files) {
    SCOPED_TRACE(name);
    const auto image = decode_rgba_image(leptonica_file(name, format));
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->width, 20);
    EXPECT_EQ(image->height, 10);
    EXPECT_EQ(pixel(*image, 3, 3)[3], 255);
  }
}

// Bytes without a name: the format is the one whose signature they begin with, within the same
// limits.
TEST_F(ClipboardTest, BytesAreDecodedByTheirSignatureWithinTheSameLimits) {
  const auto bytes_of = [&](const std::string& path) {
    const std::string text = file_text(path);
    return std::vector<uint8_t>(text.begin(), text.end());
  };
  // The .bin names only label the temporary files; decode_rgba_data gets bare bytes and must
  // recognise each format from its signature.
  for (const auto& [name, format] :
       std::vector<std::pair<std::string, int>>{{"a.bin", IFF_JFIF_JPEG},
                                                {"b.bin", IFF_GIF},
                                                {"c.bin", IFF_TIFF_ZIP},
                                                {"d.bin", IFF_TIFF_LZW},
                                                {"e.bin", IFF_WEBP},
                                                {"f.bin", IFF_PNG},
                                                {"g.bin", IFF_BMP}}) {
    SCOPED_TRACE(format);
    const auto image = decode_rgba_data(bytes_of(leptonica_file(name, format)));
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->width, 20);
    EXPECT_EQ(image->height, 10);
  }
  // A 40000-pixel side exceeds 32767, though its 40000 pixels are far under the total limit.
  PngSpec wide{40000, 1, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint8_t>(40000, 7), {}, {}};
  EXPECT_EQ(decode_rgba_data(bytes_of(png_file("wide.png", wide))).error(),
            "the image is larger than 32767 pixels a side or 67108864 pixels in all");
  // An empty buffer, only the first four bytes of the PNG signature, and a PNM image all get the
  // same unrecognised-format message.
  for (const auto& refused : {std::string(), std::string("\x89PNG"),
                               file_text(leptonica_file("g.pnm", IFF_PNM))}) {
    EXPECT_EQ(decode_rgba_data(std::vector<uint8_t>(refused.begin(), refused.end())).error(),
              "the data is not a PNG, JPEG, GIF, TIFF, WebP, BMP or HEIC image");
  }
  // A PNG cut to 40 bytes still starts with the PNG signature, so it is sent to the PNG decoder
  // and fails there with a format-specific message.
  auto damaged = bytes_of(leptonica_file("h.bin", IFF_PNG));
  damaged.resize(40);
  EXPECT_EQ(decode_rgba_data(damaged).error(), "the PNG data is damaged or not supported");
}

// The data decides the decoder, as for the text recognition: a PNG named .jpg is copied like the
// picture the library shows. A name without one of the library's image extensions, or data of
// no format read here, is refused.
TEST_F(ClipboardTest, TheDataChoosesTheDecoderUnderAnImageExtensionOfTheLibrary) {
  // A PNG renamed to .jpg must still decode, because the bytes rather than the name pick the
  // decoder.
  const auto png = png_file("shot.png", test_support::gradient_png(4, 4));
  const auto as_jpg = (temp_ / "shot.jpg").string();
  std::filesystem::copy_file(png, as_jpg);
  const auto image = decode_rgba_image(as_jpg);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->width, 4);

  const auto no_extension = (temp_ / "shot").string();
  const auto as_text = (temp_ / "shot.txt").string();
  const auto heic = (temp_ / "not.heic").string();
  std::filesystem::copy_file(png, no_extension);
  std::filesystem::copy_file(png, as_text);
  write_bytes(heic, "not an image at all, whatever its name says");
  // A missing extension, a non-image extension, and image-named bytes of no readable format all
  // fail in the decoding step, whose message names the path.
  for (const auto& path : {no_extension, as_text, heic}) {
    SCOPED_TRACE(path);
    const auto copied = copy_image_from_path(path);
    ASSERT_FALSE(copied.has_value());
    EXPECT_TRUE(copied.error().starts_with("Could not decode image at " + path + ": "))
        << copied.error();
  }
}

// The reason after the path is the operating system's error text, for a missing file and for a
// directory alike.
TEST_F(ClipboardTest, FilesThatCannotBeOpenedSayWhy) {
  const auto missing = (temp_ / "gone.png").string();
  EXPECT_EQ(copy_image_from_path(missing).error(),
            "Could not open image at " + missing + ": No such file or directory");
  // A directory with an image extension passes the name check and fails only when it is opened.
  std::filesystem::create_directory(temp_ / "folder.png");
  EXPECT_EQ(copy_image_from_path((temp_ / "folder.png").string()).error(),
            "Could not open image at " + (temp_ / "folder.png").string() + ": Is a directory");
}

TEST_F(ClipboardTest, ImagesBeyondTheDecodedSizeLimitsAreRefusedFromTheirHeader) {
  // 40000 x 1 passes the pixel count but not the side limit.
  PngSpec wide{40000, 1, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint8_t>(40000, 7), {}, {}};
  const auto wide_png = png_file("wide.png", wide);
  EXPECT_TRUE(decode_rgba_image(wide_png).error().ends_with(
      ": the image is larger than 32767 pixels a side or 67108864 pixels in all"));

  // A GIF of a few bytes that claims 30000 x 30000 pixels for its one frame.
  std::string gif = "GIF89a";
  gif += std::string("\x30\x75\x30\x75\x00\x00\x00", 7);
  gif += std::string("\x2c\x00\x00\x00\x00\x30\x75\x30\x75\x00\x02\x02\x44\x01\x00\x3b", 16);
  write_bytes(temp_ / "huge.gif", gif);
  // Only the ending of the message is matched, since the part of the message before it is not
  // fixed by this test.
  EXPECT_TRUE(decode_rgba_image((temp_ / "huge.gif").string())
                  .error()
                  .ends_with("pixels a side or 67108864 pixels in all"));
}

}  // namespace
}  // namespace quorin
