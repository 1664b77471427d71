// The sign-in callback token reader on arbitrary URLs: a token is only found in a callback URL
// with a query, and it is never empty and always well-formed UTF-8.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/callback_token.h"
#include "fuzz_check.h"

namespace {

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    uint32_t code = length == 1 ? c : c & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = code << 6 | (next & 0x3f);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  auto token = quorin::parse_callback_token(url);
  if (!token) return 0;
  FUZZ_CHECK(url.find("auth/callback") != std::string_view::npos);
  FUZZ_CHECK(url.find('?') != std::string_view::npos);
  FUZZ_CHECK(!token->empty());
  FUZZ_CHECK(valid_utf8(*token));
  return 0;
}
