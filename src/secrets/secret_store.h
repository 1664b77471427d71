#pragma once
// The secret store: the API token, the session token and the account snapshot in the keychain,
// each behind a cache slot that answers every read after the first keychain access.
//
// Ownership of the caches: a SecretStore value holds the keychain backend and its three cache
// slots by shared pointer; copies share both. The product builds exactly one per process in its
// setup step (over make_secret_service_keychain()) and hands copies to the services and the
// application state. Tests and the headless harness build their own over a MemoryKeychain, so
// every test starts with slots that are not loaded.
//
// Safe for concurrent access. Each slot has its own lock and no operation holds two, so there is
// no lock order. Every keychain access of an entry happens under its slot's lock, together with
// the slot's update: a read that finds the slot not loaded, a write and a clear of the same entry
// come one after the other, so the cache never disagrees with the keychain.
// Secrets are never logged and never appear in a message.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "secrets/keychain.h"

namespace quorin {

inline constexpr char kQuorinKeychainService[] = "app.quorin.desktop";

// Handles of the three entries (service "app.quorin.desktop").
KeychainEntry quorin_token_entry();             // account "quorin_api_token"
KeychainEntry quorin_session_entry();           // account "quorin_session_token"
KeychainEntry quorin_account_snapshot_entry();  // account "quorin_account_snapshot"
using KeychainEntryFn = KeychainEntry (*)();

// The cache slot of each entry.
enum class SecretSlot {
  QUORIN_API_TOKEN_CACHE,
  QUORIN_SESSION_TOKEN_CACHE,
  QUORIN_ACCOUNT_SNAPSHOT_CACHE,
};

class SecretStore {
 public:
  // A store with fresh slots (not loaded) over the given keychain.
  explicit SecretStore(std::shared_ptr<Keychain> keychain);

  // Trims, checks the form ("quorin_" prefix, at least 24 bytes), writes and caches.
  Status set_quorin_api_token(std::string_view token) const;
  Status clear_quorin_api_token() const;
  Status set_quorin_session_token(std::string_view token) const;
  Status clear_quorin_session_token() const;
  // The AccountState JSON text, trimmed, not parsed here.
  Status set_account_snapshot(std::string_view json_text) const;
  // API token, then session token, then snapshot; stops at the first failure.
  Status clear_all_quorin_ai_credentials() const;

  // The entry's text (untrimmed, as stored), none when it has no usable value, or
  // "Could not read {label}: {error}". Only a failed read leaves the slot not loaded.
  Result<std::optional<std::string>> read_cached_secret(SecretSlot slot, KeychainEntryFn entry,
                                                        std::string_view label) const;
  // Sets the slot to the value, or for none to known absent. Never fails.
  void cache_secret(SecretSlot slot, std::optional<std::string> value) const;

  // read_cached_secret with each entry's slot, handle and label.
  Result<std::optional<std::string>> read_quorin_api_token() const;      // "Quorin API token"
  Result<std::optional<std::string>> read_quorin_session_token() const;  // "Quorin session"
  Result<std::optional<std::string>> read_account_snapshot() const;      // "account snapshot"

 private:
  struct Slots;
  Status clear_entry(SecretSlot slot, KeychainEntryFn entry, std::string_view failure_label) const;

  std::shared_ptr<Keychain> keychain_;
  std::shared_ptr<Slots> slots_;
};

}  // namespace quorin
