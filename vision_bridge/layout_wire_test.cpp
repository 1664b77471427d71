// The bridge reads the layout helper's answers defensively: anything but a layout of the image
// is refused, so a confused helper can never make the bridge crop outside the image.

#include "layout/layout_wire.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace quorin::vision_bridge;

// Encodes `lines`, checks that the header's magic is right and that its size equals the bytes
// after it, then returns only those bytes, which is what `decode_layout` reads. `memcpy` copies
// the header out of the byte vector rather than casting the vector's storage to a header.
std::vector<std::byte> body_of(const std::vector<LineLayout>& lines) {
  std::vector<std::byte> answer = layout_wire::encode_layout(lines);
  layout_wire::ResponseHeader header;
  std::memcpy(&header, answer.data(), sizeof header);
  EXPECT_EQ(header.magic, layout_wire::kResponseMagic);
  EXPECT_EQ(header.size, answer.size() - sizeof header);
  return {answer.begin() + sizeof header, answer.end()};
}

// Fits a 400x100 image: the second piece reaches x = 304 and the second box reaches y = 80. One
// line has two pieces and one has none, so both the piece lists and the empty list are carried.
const std::vector<LineLayout> kTwoLines = {
    {.box = {10, 20, 300, 40}, .pieces = {{6, 14, 150, 46}, {160, 14, 304, 46}}},
    {.box = {10, 60, 200, 80}, .pieces = {}},
};

TEST(VisionBridgeLayoutWire, ALayoutComesBackAsItWasSent) {
  auto lines = layout_wire::decode_layout(body_of(kTwoLines), 400, 100);
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, kTwoLines);
  // An answer with no lines decodes to an empty layout, not an error.
  auto empty = layout_wire::decode_layout(body_of({}), 400, 100);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST(VisionBridgeLayoutWire, AnythingButALayoutOfTheImageIsRefused) {
  const std::vector<std::byte> good = body_of(kTwoLines);
  // Overwrites the first four bytes, which the case names treat as the line count, so that the
  // count disagrees with the bytes that follow.
  auto with_count = [&](uint32_t count) {
    std::vector<std::byte> body = good;
    std::memcpy(body.data(), &count, sizeof count);
    return body;
  };
  auto extended = good;
  extended.push_back(std::byte{0});
  // Each case is refused on its own ground. Width 300 leaves the piece that ends at x = 304
  // outside. Height 45 leaves the second box (y 60 to 80) outside.
  const struct {
    const char* name;
    std::vector<std::byte> body;
    int width, height;
  } cases[] = {
      {"nothing", {}, 400, 100},
      {"cut short", {good.begin(), good.end() - 4}, 400, 100},
      {"a byte too many", extended, 400, 100},
      {"more lines than bytes", with_count(0xffffffff), 400, 100},
      {"fewer lines than sent", with_count(1), 400, 100},
      {"a piece beyond the right edge", good, 300, 100},
      {"a box beyond the bottom edge", good, 400, 45},
      {"an inverted box", body_of({{.box = {300, 20, 10, 40}, .pieces = {}}}), 400, 100},
      {"a negative box", body_of({{.box = {-1, 20, 10, 40}, .pieces = {}}}), 400, 100},
  };
  // A refusal must carry the common prefix of the message whatever the cause, so these checks hold
  // the wording of every failure to that same start.
  for (const auto& c : cases) {
    auto lines = layout_wire::decode_layout(c.body, c.width, c.height);
    EXPECT_FALSE(lines) << c.name;
    if (!lines) {
      EXPECT_TRUE(lines.error().starts_with("the page layout process gave an unreadable answer"))
          << c.name;
    }
  }
}

}  // namespace
