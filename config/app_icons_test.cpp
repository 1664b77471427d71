// The icons drawn at build time and embedded in the program. What the shell reads from the
// configuration record is tested with its reader (src/desktop).
#include "quorin/app_icons.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace quorin {
namespace {

TEST(AppIcons, EmbedTheDrawnIcons) {
  int opaque = 0;
  for (int i = 0; i < app_icons::kWindowIconSize * app_icons::kWindowIconSize; ++i) {
    if (app_icons::kWindowIconRgba[i * 4 + 3] == 255) ++opaque;
  }
  EXPECT_GT(opaque, 500);  // the tile covers most of the icon; the corners are transparent
  EXPECT_EQ(app_icons::kWindowIconRgba[3], 0);

  ASSERT_GT(app_icons::kAppIconIcnsSize, 8u);
  EXPECT_EQ(std::memcmp(app_icons::kAppIconIcns, "icns", 4), 0);
  const unsigned char* length = app_icons::kAppIconIcns + 4;
  EXPECT_EQ(static_cast<size_t>(length[0] << 24 | length[1] << 16 | length[2] << 8 | length[3]),
            app_icons::kAppIconIcnsSize);
}

}  // namespace
}  // namespace quorin
