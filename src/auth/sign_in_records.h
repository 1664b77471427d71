#pragma once
// The records of the sign-in methods, the social sign-in answer and the sign-up result.

#include <optional>
#include <string>
#include <string_view>

#include "auth/account_state.h"
#include "core/json.h"
#include "core/result.h"

namespace quorin {

// The sign-in methods the gateway offers; all four keys required booleans when read.
struct AuthProviders {
  bool password = false;
  bool magic_link = false;
  bool google = false;
  bool apple = false;

  // {"password","magicLink","google","apple"}, in this order.
  OrderedJson to_json() const;
};

// The answer of the social sign-in request: "url" optional (absent and null both mean none).
struct SocialLoginResponse {
  std::optional<std::string> url;
};

// The result of a sign-up: "signed_in" with the account, or "pending_verification" with none.
struct SignUpResult {
  std::string status;
  std::optional<AccountState> account;

  static SignUpResult signed_in(AccountState account) { return {"signed_in", std::move(account)}; }
  static SignUpResult pending_verification() { return {"pending_verification", std::nullopt}; }

  // {"status","account"}; account null when pending.
  OrderedJson to_json() const;
};

Result<AuthProviders> parse_auth_providers(std::string_view text);
Result<SocialLoginResponse> parse_social_login_response(std::string_view text);

}  // namespace quorin
