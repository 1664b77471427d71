#pragma once
// The gateway's account answers and how each becomes an AccountState. Readers are strict: the
// required members must be there with their type, a member given twice is an error, unknown
// members are ignored, and the messages name the record ("struct SessionUser"). A syntax error
// never quotes the text it read, since device answers carry the new API token.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account_state.h"
#include "auth/quorin_ai_usage.h"
#include "core/result.h"

namespace quorin {

// The user of the session answer: "email" required, "name" optional, "emailVerified" false when
// absent (null is an error).
struct SessionUser {
  std::string email;
  std::optional<std::string> name;
  bool email_verified = false;
};

// The answer of "/api/auth/get-session": no user means no active session.
struct GetSessionResponse {
  std::optional<SessionUser> user;
};

// The identity taken out of a session's user.
struct Profile {
  std::string email;
  std::optional<std::string> name;
  bool email_verified = false;
};

// The user of the device registration answer, with snake_case keys: "email" required, "name"
// optional, "email_verified" false when absent (null is an error), "created_at" optional.
struct UserBrief {
  std::string email;
  std::optional<std::string> name;
  bool email_verified = false;
  std::optional<int64_t> created_at;
};

// The answer of "/v1/devices": every member required.
struct DeviceResponse {
  std::string api_token;
  UserBrief user;
  QuorinAiUsage usage;
};

// The answer of the account check: "usage" required, "createdAt" optional.
struct AccountStatusResponse {
  QuorinAiUsage usage;
  std::optional<int64_t> created_at;
};

Result<GetSessionResponse> parse_get_session_response(std::string_view text);
Result<DeviceResponse> parse_device_response(std::string_view text);
Result<AccountStatusResponse> parse_account_status_response(std::string_view text);

Profile profile_of(const SessionUser& user);

// Signed in with the registered user's identity, usage and creation time.
AccountState account_state_from(const DeviceResponse& response);
// Signed in without identity, the e-mail counted as verified, usage and creation time.
AccountState account_state_from(const AccountStatusResponse& response);
// Replaces e-mail, name (none replaces a name) and the verified flag; the rest stays.
void merge_profile(AccountState& state, const Profile& profile);

}  // namespace quorin
