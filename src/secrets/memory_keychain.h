#pragma once
// An in-memory keychain for tests and the headless harness. It counts the calls it receives and
// can be told to fail an operation, so callers can check when the keychain is asked at all.
//
// Safe for concurrent access.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "secrets/keychain.h"

namespace quorin {

class MemoryKeychain final : public Keychain {
 public:
  enum class Operation { kWrite, kRead, kDelete };

  KeychainResult<void> write_password(const KeychainEntry& entry,
                                      std::string_view password) override;
  KeychainResult<std::string> read_password(const KeychainEntry& entry) override;
  KeychainResult<void> delete_password(const KeychainEntry& entry) override;

  // Puts raw bytes behind the store's back (as another program would), valid UTF-8 or not.
  void put_raw(const KeychainEntry& entry, std::string bytes);
  void remove_raw(const KeychainEntry& entry);
  std::optional<std::string> raw(const KeychainEntry& entry) const;

  // From now on, the operation fails for this account with the text; nullopt heals it.
  void fail_operation(Operation operation, const std::string& account,
                      std::optional<std::string> text);

  int call_count(Operation operation) const;
  int total_calls() const;

 private:
  using Key = std::pair<std::string, std::string>;
  std::optional<KeychainError> injected(Operation operation, const KeychainEntry& entry);

  mutable std::mutex mutex_;
  std::map<Key, std::string> items_;
  std::map<std::pair<Operation, std::string>, std::string> failures_;
  std::map<Operation, int> calls_;
};

}  // namespace quorin
