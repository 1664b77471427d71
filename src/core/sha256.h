#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quorin {

// Incremental SHA-256 over OpenSSL's EVP digests.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal characters. Call once.
  std::string hex_digest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

}  // namespace quorin
