#pragma once

#include <string>
#include <string_view>

namespace quorin::vision_bridge {

// The bytes as UTF-8 with each maximal ill-formed subpart replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace quorin::vision_bridge
