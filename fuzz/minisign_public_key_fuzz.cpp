// The minisign public key readers: the key file's text, and the build setting that holds the
// Base64 of such a file. Both read the same key from the same file.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base64.h"
#include "fuzz_check.h"
#include "updater/minisign.h"

using namespace quorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto from_file = updater::parse_public_key_file(text);
  auto from_setting = updater::parse_public_key_setting(text);
  if (from_setting) FUZZ_CHECK(!updater::key_id_text(from_setting->key_id).empty());
  if (!from_file || text.empty()) return 0;
  auto again = updater::parse_public_key_setting(base64_encode(text));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->key_id == from_file->key_id && again->key == from_file->key);
  return 0;
}
