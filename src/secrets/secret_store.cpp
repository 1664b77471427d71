/*
 * Puts per-slot caches in front of a Keychain for the API token, the session token and the account
 * snapshot. A read fills its slot from the keychain once and then answers from the slot. Writes
 * and clears hold the slot's lock across the keychain call and change the cache only when the call
 * succeeds. guarded turns a backend exception into an ordinary failure. The slots sit behind a
 * shared_ptr, so copies of a store share one cache.
 */
#include "secrets/secret_store.h"

#include <exception>
#include <utility>

#include "core/mutex.h"
#include "core/text.h"

namespace quorin {
namespace {

// The three states of a cache slot.
struct CachedSecret {
  // kNotLoaded makes the next read ask the keychain; kKnownAbsent answers "no secret" without
  // asking it.
  enum class State { kNotLoaded, kKnownAbsent, kValue };
  State state = State::kNotLoaded;
  std::string value;
};

// A backend that throws (out of memory, a third-party exception) answers like a failed call, so
// nothing unwinds through a slot's lock or out of the store.
template <class Call>
auto guarded(Call&& call) -> decltype(call()) {
  // The return type is the call's own Expected, so a caught exception is returned as a failure of
  // that same type.
  try {
    return call();
  } catch (const std::exception& error) {
    return std::unexpected(KeychainError::failure(error.what()));
  } catch (...) {
    return std::unexpected(KeychainError::failure("The keychain failed unexpectedly."));
  }
}

// Absent clears the old value, so a value from before a clear cannot linger in the slot.
void set_cached(CachedSecret& cached, std::optional<std::string> value) {
  if (value) {
    cached.state = CachedSecret::State::kValue;
    cached.value = std::move(*value);
  } else {
    cached.state = CachedSecret::State::kKnownAbsent;
    cached.value.clear();
  }
}

// The API token is checked after trimming: at least 24 bytes and starting with "quorin_". For
// example, "quorin_" plus 24 letters (31 bytes) passes, while "quorin_abc" (10 bytes) fails.
constexpr std::string_view kTokenPrefix = "quorin_";
constexpr size_t kMinimumApiTokenBytes = 24;

}  // namespace

struct SecretStore::Slots {
  Mutex<CachedSecret> api_token;
  Mutex<CachedSecret> session_token;
  Mutex<CachedSecret> account_snapshot;

  // Any slot value not named in the switch falls through to the account snapshot.
  Mutex<CachedSecret>& of(SecretSlot slot) {
    switch (slot) {
      case SecretSlot::QUORIN_API_TOKEN_CACHE:
        return api_token;
      case SecretSlot::QUORIN_SESSION_TOKEN_CACHE:
        return session_token;
      case SecretSlot::QUORIN_ACCOUNT_SNAPSHOT_CACHE:
        break;
    }
    return account_snapshot;
  }
};

// The three entries share one service and differ only by account.
KeychainEntry quorin_token_entry() { return {kQuorinKeychainService, "quorin_api_token"}; }
KeychainEntry quorin_session_entry() { return {kQuorinKeychainService, "quorin_session_token"}; }
KeychainEntry quorin_account_snapshot_entry() {
  return {kQuorinKeychainService, "quorin_account_snapshot"};
}

// Each new store starts with every slot kNotLoaded, so its first read of each secret goes to the
// keychain.
SecretStore::SecretStore(std::shared_ptr<Keychain> keychain)
    : keychain_(std::move(keychain)), slots_(std::make_shared<Slots>()) {}

Status SecretStore::set_quorin_api_token(std::string_view token) const {
  // The trimmed text is what gets stored and cached, e.g. " first-session " is saved as
  // "first-session".
  const std::string trimmed = trim_unicode_whitespace(token);
  if (trimmed.empty()) return fail("Enter a Quorin API token before saving.");
  if (trimmed.size() < kMinimumApiTokenBytes || !trimmed.starts_with(kTokenPrefix)) {
    return fail("That does not look like a valid Quorin API token.");
  }
  // The keychain write and the cache update under one lock: a clear running at the same time
  // comes wholly before or after, so cache and keychain agree.
  auto cached = slots_->of(SecretSlot::QUORIN_API_TOKEN_CACHE).lock();
  // On failure the cache stays as it was, so a failed write leaves nothing new cached.
  if (auto written =
          guarded([&] { return keychain_->write_password(quorin_token_entry(), trimmed); });
      !written) {
    return fail("Could not store Quorin API token securely: {}", written.error().text);
  }
  set_cached(*cached, trimmed);
  return {};
}

Status SecretStore::set_quorin_session_token(std::string_view token) const {
  const std::string trimmed = trim_unicode_whitespace(token);
  if (trimmed.empty()) return fail("Quorin session token is empty.");
  // A session token only has to be non-empty after trimming; there is no format check.
  auto cached = slots_->of(SecretSlot::QUORIN_SESSION_TOKEN_CACHE).lock();
  if (auto written =
          guarded([&] { return keychain_->write_password(quorin_session_entry(), trimmed); });
      !written) {
    return fail("Could not store Quorin session securely: {}", written.error().text);
  }
  set_cached(*cached, trimmed);
  return {};
}

Status SecretStore::set_account_snapshot(std::string_view json_text) const {
  const std::string trimmed = trim_unicode_whitespace(json_text);
  if (trimmed.empty()) return fail("Account snapshot is empty.");
  auto cached = slots_->of(SecretSlot::QUORIN_ACCOUNT_SNAPSHOT_CACHE).lock();
  if (auto written = guarded(
          [&] { return keychain_->write_password(quorin_account_snapshot_entry(), trimmed); });
      !written) {
    return fail("Could not store account snapshot securely: {}", written.error().text);
  }
  set_cached(*cached, trimmed);
  return {};
}

// A missing item counts as cleared, so clearing twice succeeds. Either way the slot becomes known
// absent, so later reads skip the keychain.
Status SecretStore::clear_entry(SecretSlot slot, KeychainEntryFn entry,
                                std::string_view failure_label) const {
  auto cached = slots_->of(slot).lock();
  auto deleted = guarded([&] { return keychain_->delete_password(entry()); });
  if (!deleted && !deleted.error().is_missing()) {
    return fail("Could not remove {}: {}", failure_label, deleted.error().text);
  }
  set_cached(*cached, std::nullopt);
  return {};
}

Status SecretStore::clear_quorin_api_token() const {
  return clear_entry(SecretSlot::QUORIN_API_TOKEN_CACHE, quorin_token_entry, "Quorin API token");
}

Status SecretStore::clear_quorin_session_token() const {
  return clear_entry(SecretSlot::QUORIN_SESSION_TOKEN_CACHE, quorin_session_entry,
                     "Quorin session");
}

Status SecretStore::clear_all_quorin_ai_credentials() const {
  // Stops at the first failure and leaves the remaining items and slots untouched. With an
  // unreachable service the error names the API token.
  if (auto cleared = clear_quorin_api_token(); !cleared) return cleared;
  if (auto cleared = clear_quorin_session_token(); !cleared) return cleared;
  return clear_entry(SecretSlot::QUORIN_ACCOUNT_SNAPSHOT_CACHE, quorin_account_snapshot_entry,
                     "account snapshot");
}

Result<std::optional<std::string>> SecretStore::read_cached_secret(SecretSlot slot,
                                                                   KeychainEntryFn entry,
                                                                   std::string_view label) const {
  // A poisoned lock is used as it is: the slot's value is always one of its three states.
  auto cached = slots_->of(slot).lock();
  // Cached states answer without calling the keychain.
  switch (cached->state) {
    case CachedSecret::State::kKnownAbsent:
      return std::optional<std::string>();
    case CachedSecret::State::kValue:
      return std::optional<std::string>(cached->value);
    case CachedSecret::State::kNotLoaded:
      break;
  }
  // The keychain is read while the slot is locked, so concurrent readers of the same slot wait for
  // this read instead of issuing their own.
  auto read = guarded([&] { return keychain_->read_password(entry()); });
  if (!read) {
    if (read.error().is_missing()) {
      cached->state = CachedSecret::State::kKnownAbsent;
      return std::optional<std::string>();
    }
    // Any other failure leaves the slot kNotLoaded, so the next read asks the keychain again.
    return fail("Could not read {}: {}", label, read.error().text);
  }
  // A stored value that is only whitespace is treated as absent. Any other value is returned and
  // cached exactly as stored, without trimming.
  if (trim_unicode_whitespace(*read).empty()) {
    cached->state = CachedSecret::State::kKnownAbsent;
    return std::optional<std::string>();
  }
  cached->state = CachedSecret::State::kValue;
  cached->value = *read;
  return std::optional<std::string>(std::move(*read));
}

// Sets the slot without touching the keychain; nullopt marks it known absent.
void SecretStore::cache_secret(SecretSlot slot, std::optional<std::string> value) const {
  auto cached = slots_->of(slot).lock();
  set_cached(*cached, std::move(value));
}

Result<std::optional<std::string>> SecretStore::read_quorin_api_token() const {
  return read_cached_secret(SecretSlot::QUORIN_API_TOKEN_CACHE, quorin_token_entry,
                            "Quorin API token");
}

Result<std::optional<std::string>> SecretStore::read_quorin_session_token() const {
  return read_cached_secret(SecretSlot::QUORIN_SESSION_TOKEN_CACHE, quorin_session_entry,
                            "Quorin session");
}

Result<std::optional<std::string>> SecretStore::read_account_snapshot() const {
  return read_cached_secret(SecretSlot::QUORIN_ACCOUNT_SNAPSHOT_CACHE,
                            quorin_account_snapshot_entry, "account snapshot");
}

}  // namespace quorin
