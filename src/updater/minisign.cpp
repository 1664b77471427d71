/*
 * Parses minisign public keys and signatures and verifies files against them with libsodium's
 * Ed25519. Parsing splits the text into lines, checks the comment prefixes, and decodes the Base64
 * lines into fixed layouts: two algorithm bytes, an 8-byte key id, then the key or signature.
 * verify_file_signature first checks the key id and the global signature over signature and
 * trusted comment. It then checks the file, BLAKE2b-hashed for the prehashed algorithm or read
 * whole for the legacy one. sodium_ready runs libsodium's initialisation once before any call that
 * needs it.
 */
#include "updater/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "core/system_error.h"
#include "core/unique_fd.h"

namespace quorin::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// A function-local static is initialised once, thread-safely, and keeps the outcome for every
// later call.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Standard Base64 with padding decoding to exactly `size` bytes.
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text, size_t size) {
  // Three spare bytes let slightly longer input decode and then be refused by the length check;
  // anything longer fails inside libsodium for lack of room.
  std::vector<uint8_t> bytes(size + 3);
  size_t length = 0;
  const char* end = nullptr;
  // end must reach the end of text, so trailing characters are refused rather than ignored.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != size) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

// Lines without their "\n" or "\r\n"; a final line break is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    // substr with npos takes the rest when no newline is left; for example, "a\r\nb\n" gives "a"
    // and "b".
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Status verify_detached(const std::array<uint8_t, 64>& signature, const uint8_t* message,
                       size_t length, const MinisignPublicKey& key) {
  // Ed25519 check against the 32-byte public key; any nonzero return means a mismatch.
  if (crypto_sign_verify_detached(signature.data(), message, length, key.key.data()) != 0) {
    return fail("failed");
  }
  return {};
}

// Calls consume for every block of the file.
template <class Consume>
Status read_blocks(const std::filesystem::path& file, Consume&& consume) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail("could not read {}: {}", file.string(), errno_text(errno));
  // One 64 KiB buffer is reused for every read.
  std::vector<uint8_t> block(1 << 16);
  while (true) {
    const ssize_t got = ::read(fd.get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("could not read {}: {}", file.string(), errno_text(errno));
    if (got == 0) return {};
    consume(block.data(), static_cast<size_t>(got));
  }
}

}  // namespace

// Prints the 8 id bytes from last to first as uppercase hex, so bytes 01 02 … 08 read
// "0807060504030201".
std::string key_id_text(const MinisignKeyId& id) {
  std::string out;
  for (size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

Result<MinisignPublicKey> parse_public_key_file(std::string_view text) {
  const auto lines = lines_of(text);
  // A key file is exactly two lines: a comment line and a Base64 line.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return fail("it is not a minisign public key file");
  }
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  // 42 bytes: "Ed", the 8-byte key id, then the 32-byte Ed25519 key.
  const auto bytes = decode_base64(lines[1], 42);
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail("its key line is not an Ed25519 minisign public key");
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<MinisignPublicKey> parse_public_key_setting(std::string_view base64_text) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  // libsodium may not be handed the null buffer of an empty vector.
  if (base64_text.empty()) return fail("it is not Base64");
  // A key file with the usual comment is 113 bytes; a long comment is still a short file.
  std::vector<uint8_t> bytes(base64_text.size());
  size_t length = 0;
  const char* end = nullptr;
  // Decoded bytes are never more than the Base64 characters, so a buffer of that size always
  // suffices.
  if (sodium_base642bin(bytes.data(), bytes.size(), base64_text.data(), base64_text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != base64_text.data() + base64_text.size() || length == 0) {
    return fail("it is not Base64");
  }
  // The decoded bytes must form a complete key file, comment line included.
  return parse_public_key_file(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), length));
}

Result<MinisignSignature> parse_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  // Four lines: untrusted comment, signature, trusted comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail("the signature is not a minisign signature");
  }
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  // The signature line decodes to 74 bytes: two algorithm bytes, the 8-byte key id and the 64-byte
  // signature. The global signature line holds 64 bytes alone.
  const auto signature_bytes = decode_base64(lines[1], 74);
  const auto global_bytes = decode_base64(lines[3], 64);
  if (!signature_bytes || !global_bytes) return fail("the signature is not a minisign signature");
  MinisignSignature signature;
  const char first = static_cast<char>((*signature_bytes)[0]);
  const char second = static_cast<char>((*signature_bytes)[1]);
  // "ED" signs a BLAKE2b hash of the file, while "Ed" signs the file itself.
  if (first == 'E' && second == 'D') {
    signature.algorithm = MinisignAlgorithm::kPrehashed;
  } else if (first == 'E' && second == 'd') {
    signature.algorithm = MinisignAlgorithm::kLegacy;
  } else {
    return fail("the signature uses an unknown algorithm");
  }
  std::memcpy(signature.key_id.data(), signature_bytes->data() + 2, 8);
  std::memcpy(signature.signature.data(), signature_bytes->data() + 10, 64);
  // The trusted comment is kept without its prefix, in the form that is signed.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(signature.global_signature.data(), global_bytes->data(), 64);
  return signature;
}

Status verify_signature_envelope(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  // A key id mismatch is reported before any cryptographic check, with both ids in key_id_text
  // form.
  if (signature.key_id != key.key_id) {
    return fail("it was made with another key ({} instead of {})", key_id_text(signature.key_id),
                key_id_text(key.key_id));
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment, which ties
  // the comment to this signature.
  std::vector<uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (!verify_detached(signature.global_signature, signed_comment.data(), signed_comment.size(),
                       key)) {
    return fail("the trusted comment does not match its signature");
  }
  return {};
}

Status verify_file_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                             const std::filesystem::path& file) {
  if (auto envelope = verify_signature_envelope(key, signature); !envelope) return envelope;
  Status verified;
  if (signature.algorithm == MinisignAlgorithm::kPrehashed) {
    crypto_generichash_state state;
    // crypto_generichash is BLAKE2b, used here without a key and with its 64-byte maximum output.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    auto read = read_blocks(file, [&](const uint8_t* data, size_t size) {
      crypto_generichash_update(&state, data, size);
    });
    if (!read) return read;
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    verified = verify_detached(signature.signature, digest.data(), digest.size(), key);
  } else {
    // The legacy algorithm signs the whole file, so its full content is held in memory.
    std::vector<uint8_t> content;
    std::error_code size_error;
    const auto size = std::filesystem::file_size(file, size_error);
    if (!size_error) content.reserve(size);  // one allocation instead of a doubling series
    auto read = read_blocks(file, [&](const uint8_t* data, size_t size) {
      content.insert(content.end(), data, data + size);
    });
    if (!read) return read;
    verified = verify_detached(signature.signature, content.data(), content.size(), key);
  }
  // Both branches report a mismatch with the same message.
  if (!verified) return fail("the file does not match the signature");
  return {};
}

}  // namespace quorin::updater
