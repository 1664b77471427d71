#pragma once
// AccountState: whether a user is signed in on this device, who it is, and the AI usage of the
// current period. Commands answer it, "auth-updated" carries it, and a signed-in one is kept in
// the keychain as the account snapshot so the account can be shown without the gateway.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/quorin_ai_usage.h"
#include "core/json.h"
#include "core/result.h"

namespace quorin {

struct AccountState {
  bool signed_in = false;
  std::optional<std::string> email;
  std::optional<std::string> name;
  bool email_verified = false;
  std::optional<QuorinAiUsage> usage;
  std::optional<int64_t> created_at;  // as the gateway sent it; never interpreted

  // No user: signedIn and emailVerified false, everything else none.
  static AccountState signed_out() { return {}; }
  // A stored credential the gateway cannot confirm right now: signed in, e-mail counted as
  // verified, nothing else known.
  static AccountState offline_signed_in();

  // {"signedIn","email","name","emailVerified","usage","createdAt"}: every key always present,
  // in this order, none written as null.
  OrderedJson to_json() const;

  bool operator==(const AccountState&) const = default;
};

// Reads "struct AccountState" strictly: signedIn and emailVerified required booleans; email,
// name, usage and createdAt optional (absent or null give none); other keys ignored.
Result<AccountState> read_account_state(const Json& value);
// The whole text as an AccountState; a key given twice is an error.
Result<AccountState> parse_account_state(std::string_view text);

}  // namespace quorin
