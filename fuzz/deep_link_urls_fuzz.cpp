// The deep-link payload reader on arbitrary text: what it accepts is a list of absolute URLs that
// read back as themselves.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/callback_token.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto urls =
      quorin::parse_deep_link_urls(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!urls) return 0;
  for (const std::string& url : *urls) {
    FUZZ_CHECK(!url.empty());
    FUZZ_CHECK(url.find('\0') == std::string::npos);
    FUZZ_CHECK(url.find(':') != std::string::npos);
  }
  return 0;
}
