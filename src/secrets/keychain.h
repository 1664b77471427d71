#pragma once
// The keychain as the secret store sees it: generic passwords by service and account. The product
// uses the Secret Service (secret_service_keychain.h); tests and the headless harness use the
// in-memory backend (memory_keychain.h). No backend ever writes a secret to a plaintext file.
//
// Implementations are safe for concurrent access.

#include <string>
#include <string_view>

#include "core/result.h"

namespace quorin {

// One keychain item: the handle of an entry.
struct KeychainEntry {
  std::string service;
  std::string account;
};

struct KeychainError {
  enum class Kind {
    kMissing,  // there is no such item
    kFailure,  // anything else; text says what
  };
  Kind kind = Kind::kFailure;
  std::string text;

  bool is_missing() const { return kind == Kind::kMissing; }
  static KeychainError missing() { return {Kind::kMissing, "No matching entry found."}; }
  static KeychainError failure(std::string text) { return {Kind::kFailure, std::move(text)}; }
};

template <class T>
using KeychainResult = Expected<T, KeychainError>;

class Keychain {
 public:
  virtual ~Keychain() = default;
  // Replaces the password of an existing item or adds the item.
  virtual KeychainResult<void> write_password(const KeychainEntry& entry,
                                              std::string_view password) = 0;
  // The password as UTF-8 text; data that is not valid UTF-8 is a failure.
  virtual KeychainResult<std::string> read_password(const KeychainEntry& entry) = 0;
  virtual KeychainResult<void> delete_password(const KeychainEntry& entry) = 0;
};

}  // namespace quorin
