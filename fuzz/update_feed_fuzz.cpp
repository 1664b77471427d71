// The update feed reader on arbitrary text: a feed it accepts has a version and only http or
// https artifact URLs.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "updater/update_feed.h"

using namespace quorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto feed =
      updater::parse_update_feed(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!feed) {
    FUZZ_CHECK(!feed.error().empty());
    return 0;
  }
  FUZZ_CHECK(!feed->version_text.empty());
  for (const auto& [name, release] : feed->platforms) {
    FUZZ_CHECK(release.url.starts_with("https://") || release.url.starts_with("http://"));
    if (release.signature) FUZZ_CHECK(!release.signature->empty());
  }
  return 0;
}
