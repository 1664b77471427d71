// Files the bridge must refuse with -2 and its message, never a crash, hang or huge allocation.

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "test_images.h"
#include "vision_bridge.h"

namespace {

using quorin::test_support::TempDir;
using namespace quorin::vision_bridge::testing;

void expect_load_failure(const std::string& path, const std::string& shown_path) {
  // The outputs start as a non-null address and a nonzero count, so the checks below can see that
  // a refusal resets both to null and zero.
  VNRecognizedTextRaw* array = reinterpret_cast<VNRecognizedTextRaw*>(0x1);
  int64_t count = 9;
  char* message = nullptr;
  EXPECT_EQ(vn_recognize_text_in_path(path.c_str(), 1, true, &array, &count, &message), -2);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(count, 0);
  ASSERT_NE(message, nullptr);
  // The message ends with the caller's path. The expected echo is passed separately because
  // ill-formed UTF-8 in a path comes back altered.
  EXPECT_EQ(std::string(message), "could not load image at " + shown_path);
  vn_string_free(message);
}

std::vector<unsigned char> truncated(std::vector<unsigned char> bytes) {
  // Keeps the first half, rounded down: a 1001-byte file becomes 500 bytes, so the headers can
  // survive while the image data ends early.
  bytes.resize(bytes.size() / 2);
  return bytes;
}

// Overwrites `count` bytes from `offset` with a pattern, leaving the signature intact.
std::vector<unsigned char> scrambled(std::vector<unsigned char> bytes, size_t offset,
                                     size_t count) {
  // The loop also stops at the end of the buffer, so a range running past it is clipped. For
  // example, scrambled(gif, 6, 7) rewrites bytes 6 to 12.
  for (size_t i = offset; i < offset + count && i < bytes.size(); ++i) {
    bytes[i] = static_cast<unsigned char>(0xA5 ^ (i * 31));
  }
  return bytes;
}

void put_le16(std::vector<unsigned char>& bytes, size_t at, unsigned value) {
  // Low byte first, as GIF stores sizes: 65535 becomes 0xFF then 0xFF.
  bytes[at] = value & 0xFF;
  bytes[at + 1] = (value >> 8) & 0xFF;
}

void put_le32(std::vector<unsigned char>& bytes, size_t at, uint32_t value) {
  // Low byte first, as BMP stores sizes: 30000 (0x7530) becomes 0x30, 0x75, 0x00, 0x00.
  for (int i = 0; i < 4; ++i) bytes[at + i] = (value >> (8 * i)) & 0xFF;
}

// A GIF whose screen and single frame both claim 65535 x 65535 pixels.
std::vector<unsigned char> gif_claiming_enormous_size(std::vector<unsigned char> gif) {
  // Bytes 6 and 8 hold the logical screen width and height, right after the six-byte signature.
  put_le16(gif, 6, 65535);
  put_le16(gif, 8, 65535);
  // The blocks start after the 13-byte header and, if bit 0x80 of byte 10 is set, after a global
  // colour table of 3 × 2^(n+1) bytes, where n is byte 10's low three bits. For byte 0xF7 the
  // table is 768 bytes, so the offset is 781.
  size_t offset = 13 + ((gif[10] & 0x80) ? (3u << ((gif[10] & 0x07) + 1)) : 0);
  // Skips extension blocks (introducer 0x21): it steps past the introducer and label, then past
  // each sub-block by its length byte plus one, up to the zero terminator.
  while (gif[offset] == 0x21) {
    offset += 2;
    while (gif[offset] != 0) offset += gif[offset] + 1;
    ++offset;
  }
  // The offset is now at the image descriptor: separator, left and top, then width at +5 and
  // height at +7.
  put_le16(gif, offset + 5, 65535);
  put_le16(gif, offset + 7, 65535);
  return gif;
}

// A JPEG whose frame header claims 60000 x 60000 pixels.
std::vector<unsigned char> jpeg_claiming_enormous_size(std::vector<unsigned char> jpeg) {
  // Starting at 2 skips the start-of-image marker, and the bound keeps i + 8 inside the buffer.
  // Only the first baseline (0xC0) or progressive (0xC2) frame header is changed.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      const unsigned side = 60000;
      // After the marker, the two-byte length and the precision byte come height, then width,
      // big-endian: 60000 is 0xEA60, written as 0xEA, 0x60.
      jpeg[i + 5] = side >> 8;
      jpeg[i + 6] = side & 0xFF;
      jpeg[i + 7] = side >> 8;
      jpeg[i + 8] = side & 0xFF;
      break;
    }
  }
  return jpeg;
}

// A BMP whose header claims 30000 x 30000 pixels (within the side limit, beyond the area limit).
std::vector<unsigned char> bmp_claiming_enormous_size(std::vector<unsigned char> bmp) {
  // Offsets 18 and 22 hold width and height in the info header; 30000 × 30000 is 900 million
  // pixels.
  put_le32(bmp, 18, 30000);
  put_le32(bmp, 22, 30000);
  return bmp;
}

TEST(VisionBridgeBadInput, UnreadableFilesGiveTheLoadMessage) {
  TempDir dir;
  auto png = render_png(dir / "good.png", "Good image", 700, 100);
  const std::vector<unsigned char> png_bytes = read_bytes(png);
  const std::vector<unsigned char> jpeg = encode_as(png, IFF_JFIF_JPEG);
  const std::vector<unsigned char> tiff = encode_as(png, IFF_TIFF_ZIP);
  const std::vector<unsigned char> gif = encode_as(png, IFF_GIF);
  const std::vector<unsigned char> webp = encode_as(png, IFF_WEBP);
  const std::vector<unsigned char> bmp = encode_as(png, IFF_BMP);
  const std::string text = "This is a plain text file, not an image at all.\n";

  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  const std::vector<Case> cases = {
      {"empty.png", {}},
      {"text.png", std::vector<unsigned char>(text.begin(), text.end())},
      {"tiny.png", {0x89, 'P', 'N', 'G'}},
      {"truncated.png", truncated(png_bytes)},
      {"truncated.jpg", truncated(jpeg)},
      {"truncated.tiff", truncated(tiff)},
      {"truncated.gif", truncated(gif)},
      {"truncated.webp", truncated(webp)},
      {"truncated.bmp", truncated(bmp)},
      {"corrupt.png", scrambled(png_bytes, 8, 40)},
      {"corrupt.jpg", scrambled(jpeg, 2, 200)},
      {"corrupt.tiff", scrambled(tiff, 4, 16)},
      {"corrupt.gif", scrambled(gif, 6, 7)},
      {"corrupt.webp", scrambled(webp, 12, 40)},
      {"huge.png", png_claiming(100000, 100000)},
      {"huge-area.png", png_claiming(20000, 20000)},
      {"huge.jpg", jpeg_claiming_enormous_size(jpeg)},
      {"huge.gif", gif_claiming_enormous_size(gif)},
      {"huge.bmp", bmp_claiming_enormous_size(bmp)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir / c.name, c.bytes);
    expect_load_failure(dir / c.name, (dir / c.name).string());
  }
}

TEST(VisionBridgeBadInput, PathsThatAreNotImageFilesGiveTheLoadMessage) {
  TempDir dir;
  // A directory with an image name must fail like a missing file. An empty path gives the prefix
  // with nothing after it.
  std::filesystem::create_directory(dir / "folder.png");
  expect_load_failure(dir / "missing.png", (dir / "missing.png").string());
  expect_load_failure(dir / "folder.png", (dir / "folder.png").string());
  expect_load_failure("", "");
}

TEST(VisionBridgeBadInput, IllFormedUtf8InThePathIsShownAsReplacementCharacters) {
  TempDir dir;
  const std::string path = (dir / "bad-\xC3(-\xE2\x82.png").string();
  // \xC3 followed by '(' and the truncated \xE2\x82 are each one ill-formed sequence, and each
  // comes back in the message as one U+FFFD (\xEF\xBF\xBD).
  expect_load_failure(path, (dir / "bad-\xEF\xBF\xBD(-\xEF\xBF\xBD.png").string());
}

TEST(VisionBridgeBadInput, WithoutAMessagePointerNothingIsAllocated) {
  // The sanitizer build checks that nothing leaks here.
  VNRecognizedTextRaw* array = nullptr;
  int64_t count = 0;
  // A null message pointer is accepted: the code and the cleared outputs are the same as when a
  // pointer is given.
  EXPECT_EQ(vn_recognize_text_in_path("/nonexistent.png", 1, true, &array, &count, nullptr), -2);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(count, 0);
}

}  // namespace
