// The deep-link payload reader on arbitrary text: what it accepts is a list of absolute URLs
// without NUL. The same text as one URL through the URL Standard reader: a normalised URL reads
// back as itself.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/absolute_url.h"
#include "auth/callback_token.h"
#include "fuzz_check.h"

using quorin::AbsoluteUrl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto urls = quorin::parse_deep_link_urls(text)) {
    for (const std::string& url : *urls) {
      FUZZ_CHECK(!url.empty());
      FUZZ_CHECK(url.find('\0') == std::string::npos);
      FUZZ_CHECK(url.find(':') != std::string::npos);
    }
  }
  const AbsoluteUrl url = quorin::read_absolute_url(text);
  if (url.kind == AbsoluteUrl::Kind::kNormalised) {
    const AbsoluteUrl again = quorin::read_absolute_url(url.text);
    FUZZ_CHECK(again.kind == AbsoluteUrl::Kind::kNormalised);
    FUZZ_CHECK(again.text == url.text);
  }
  return 0;
}
