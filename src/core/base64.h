#pragma once

#include <string>
#include <string_view>

namespace quorin {

// Standard Base64 (RFC 4648) with padding, on one line.
std::string base64_encode(std::string_view bytes);

}  // namespace quorin
