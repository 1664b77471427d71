#include "core/base64.h"

#include <algorithm>

#include <openssl/evp.h>

namespace quorin {

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  // EVP_EncodeBlock takes an int length: encode in chunks that are whole groups of 3 bytes.
  constexpr size_t kChunk = 3 * (1u << 28);
  size_t written = 0;
  for (size_t offset = 0; offset < bytes.size(); offset += kChunk) {
    const size_t n = std::min(kChunk, bytes.size() - offset);
    written += static_cast<size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                        reinterpret_cast<const unsigned char*>(bytes.data() + offset),
                        static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

}  // namespace quorin
