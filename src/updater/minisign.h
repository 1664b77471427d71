#pragma once
// minisign public keys and signatures, verified with libsodium (Ed25519).
//
// A public key file is two lines: "untrusted comment: ..." and the Base64 of "Ed" | key id (8) |
// Ed25519 public key (32). A signature file is four lines: "untrusted comment: ...", the Base64
// of the algorithm ("ED": BLAKE2b-512 of the file is signed; "Ed": the file itself, the legacy
// form) | key id (8) | signature (64), "trusted comment: TEXT", and the Base64 of the global
// signature over signature (64) | TEXT. The trusted comment is only trusted once the global
// signature checks out.
//
// The messages are fragments for the caller's sentence ("...: the file does not match the
// signature").

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorin::updater {

using MinisignKeyId = std::array<uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<uint8_t, 32> key{};
};

enum class MinisignAlgorithm {
  kPrehashed,  // "ED"
  kLegacy,     // "Ed"
};

struct MinisignSignature {
  MinisignAlgorithm algorithm = MinisignAlgorithm::kPrehashed;
  MinisignKeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: 16 upper-case hex digits, most significant byte first.
std::string key_id_text(const MinisignKeyId& id);

// The text of a public key file.
Result<MinisignPublicKey> parse_public_key_file(std::string_view text);
// The build setting: Base64 of a whole public key file.
Result<MinisignPublicKey> parse_public_key_setting(std::string_view base64_text);

// The text of a .minisig file.
Result<MinisignSignature> parse_signature_file(std::string_view text);

// What can be checked before the signed file is at hand: the key id and the global signature
// over the signature and the trusted comment.
Status verify_signature_envelope(const MinisignPublicKey& key, const MinisignSignature& signature);

// The whole check of a file: the envelope, then the file's bytes (streamed for "ED"; read into
// memory for the legacy form, so callers bound the file's size first).
Status verify_file_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                             const std::filesystem::path& file);

}  // namespace quorin::updater
