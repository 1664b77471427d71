/*
 * Keeps items in a map keyed by service and account, with one mutex guarding all state. Each
 * keychain operation first calls injected, which counts the call and returns any failure set for
 * that operation and account. The raw helpers skip both the count and the injection, so tests can
 * arrange data without changing the call counts they check.
 */
#include "secrets/memory_keychain.h"

#include "core/text.h"

namespace quorin {

// Called with mutex_ already held. Failures are keyed by account only, so one injected failure
// hits that account under every service.
std::optional<KeychainError> MemoryKeychain::injected(Operation operation,
                                                      const KeychainEntry& entry) {
  // The count goes up before the failure check, so injected failures are counted as calls too.
  ++calls_[operation];
  const auto found = failures_.find({operation, entry.account});
  if (found == failures_.end()) return std::nullopt;
  return KeychainError::failure(found->second);
}

KeychainResult<void> MemoryKeychain::write_password(const KeychainEntry& entry,
                                                    std::string_view password) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto error = injected(Operation::kWrite, entry)) return std::unexpected(*error);
  // Overwrites an existing item, matching write_password's replace-or-add rule.
  items_[{entry.service, entry.account}] = std::string(password);
  return {};
}

KeychainResult<std::string> MemoryKeychain::read_password(const KeychainEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto error = injected(Operation::kRead, entry)) return std::unexpected(*error);
  const auto found = items_.find({entry.service, entry.account});
  if (found == items_.end()) return std::unexpected(KeychainError::missing());
  // Bytes placed with put_raw may be invalid UTF-8; reading rejects them with the same text as the
  // Secret Service backend.
  if (!is_valid_utf8(found->second)) {
    return std::unexpected(KeychainError::failure("The stored password is not valid UTF-8."));
  }
  return found->second;
}

KeychainResult<void> MemoryKeychain::delete_password(const KeychainEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto error = injected(Operation::kDelete, entry)) return std::unexpected(*error);
  // erase returns 0 when no item matched, which is reported as missing rather than as a failure.
  if (items_.erase({entry.service, entry.account}) == 0) {
    return std::unexpected(KeychainError::missing());
  }
  return {};
}

void MemoryKeychain::put_raw(const KeychainEntry& entry, std::string bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  items_[{entry.service, entry.account}] = std::move(bytes);
}

// Removing an absent item does nothing and reports nothing.
void MemoryKeychain::remove_raw(const KeychainEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  items_.erase({entry.service, entry.account});
}

std::optional<std::string> MemoryKeychain::raw(const KeychainEntry& entry) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = items_.find({entry.service, entry.account});
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

// A nullopt text removes the injected failure; a new text replaces an earlier one for the same
// operation and account.
void MemoryKeychain::fail_operation(Operation operation, const std::string& account,
                                    std::optional<std::string> text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (text) {
    failures_[{operation, account}] = std::move(*text);
  } else {
    failures_.erase({operation, account});
  }
}

// An operation never called reports 0.
int MemoryKeychain::call_count(Operation operation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = calls_.find(operation);
  return found == calls_.end() ? 0 : found->second;
}

// Sums the counts of all three operations, injected failures included.
int MemoryKeychain::total_calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int total = 0;
  for (const auto& [operation, count] : calls_) total += count;
  return total;
}

}  // namespace quorin
