#pragma once
// The icons embedded in the configuration record, drawn by the build (config/icons).

#include <cstddef>

namespace quorin::app_icons {

inline constexpr int kWindowIconSize = 32;
// 32 x 32 pixels, straight RGBA, row by row: 4,096 bytes.
extern const unsigned char kWindowIconRgba[kWindowIconSize * kWindowIconSize * 4];
// The whole icons/icon.icns file of the package's icon list.
extern const unsigned char kAppIconIcns[];
extern const size_t kAppIconIcnsSize;

}  // namespace quorin::app_icons
