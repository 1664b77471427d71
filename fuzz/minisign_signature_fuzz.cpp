// The minisign signature reader, and the envelope check of what it reads against a key of the
// same id: nothing but a signature made with that key's secret can pass it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "updater/minisign.h"

using namespace quorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto signature = updater::parse_signature_file(text);
  if (!signature) return 0;
  FUZZ_CHECK(signature->trusted_comment.find('\n') == std::string::npos);
  updater::MinisignPublicKey key;  // the all-zero key: no secret key belongs to it
  key.key_id = signature->key_id;
  FUZZ_CHECK(!updater::verify_signature_envelope(key, *signature));
  return 0;
}
