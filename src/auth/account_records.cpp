/*
 * Turns gateway answer text into typed account records and maps those records onto AccountState.
 * Each parse function parses the text with parse_gateway_json_quietly and opens a JsonRecordReader
 * named after the record. It then reads the members one after another and returns the first error
 * unchanged, so only the earliest bad member is reported. Nested users and usage go through the
 * helpers in the anonymous namespace. The account_state_from overloads and merge_profile then
 * build or update an AccountState with no further checks.
 */
#include "auth/account_records.h"

#include "auth/json_record_reader.h"

namespace quorin {
namespace {

// Reads the members in a fixed order, email, then name, then the flag, so the error returned is
// the first one met in that order.
Result<SessionUser> read_session_user(const Json& value) {
  auto reader = JsonRecordReader::open(value, "SessionUser");
  if (!reader) return fail(reader.error());
  auto email = reader->required_string("email");
  if (!email) return fail(email.error());
  auto name = reader->optional_string("name");
  if (!name) return fail(name.error());
  // An absent flag gives false, but an explicit null fails with an invalid-type error; the tests
  // show both cases.
  auto verified = reader->bool_or("emailVerified", false);
  if (!verified) return fail(verified.error());
  return SessionUser{std::move(*email), std::move(*name), *verified};
}

// The keys here are snake_case, unlike read_session_user. A camelCase "emailVerified" in a device
// answer counts as an unknown member, so it is ignored and the flag reads false.
Result<UserBrief> read_user_brief(const Json& value) {
  auto reader = JsonRecordReader::open(value, "UserBrief");
  if (!reader) return fail(reader.error());
  auto email = reader->required_string("email");
  if (!email) return fail(email.error());
  auto name = reader->optional_string("name");
  if (!name) return fail(name.error());
  auto verified = reader->bool_or("email_verified", false);
  if (!verified) return fail(verified.error());
  auto created_at = reader->optional_i64("created_at");
  if (!created_at) return fail(created_at.error());
  return UserBrief{std::move(*email), std::move(*name), *verified, *created_at};
}

// Used by both the device answer and the account-status answer. An absent "usage" fails as a
// missing field, and a non-object fails with an error that names QuorinAiUsage.
Result<QuorinAiUsage> read_required_usage(const JsonRecordReader& reader) {
  auto usage = reader.required_object("usage", "QuorinAiUsage");
  if (!usage) return fail(usage.error());
  return read_quorin_ai_usage(**usage);
}

}  // namespace

Result<GetSessionResponse> parse_get_session_response(std::string_view text) {
  auto json = parse_gateway_json_quietly(text);
  if (!json) return fail(json.error());
  auto reader = JsonRecordReader::open(*json, "GetSessionResponse");
  if (!reader) return fail(reader.error());
  // An absent "user" and a null "user" both give a null pointer. In either case response.user
  // stays empty, which the caller reads as no session.
  auto user_json = reader->optional_object("user", "SessionUser");
  if (!user_json) return fail(user_json.error());
  GetSessionResponse response;
  if (*user_json != nullptr) {
    auto user = read_session_user(**user_json);
    if (!user) return fail(user.error());
    response.user = std::move(*user);
  }
  return response;
}

Result<DeviceResponse> parse_device_response(std::string_view text) {
  auto json = parse_gateway_json_quietly(text);
  if (!json) return fail(json.error());
  auto reader = JsonRecordReader::open(*json, "DeviceResponse");
  if (!reader) return fail(reader.error());
  // The members are read in the order apiToken, user, usage, so that order decides which missing
  // member is reported.
  auto api_token = reader->required_string("apiToken");
  if (!api_token) return fail(api_token.error());
  auto user_json = reader->required_object("user", "UserBrief");
  if (!user_json) return fail(user_json.error());
  auto user = read_user_brief(**user_json);
  if (!user) return fail(user.error());
  auto usage = read_required_usage(*reader);
  if (!usage) return fail(usage.error());
  return DeviceResponse{std::move(*api_token), std::move(*user), *usage};
}

Result<AccountStatusResponse> parse_account_status_response(std::string_view text) {
  auto json = parse_gateway_json_quietly(text);
  if (!json) return fail(json.error());
  auto reader = JsonRecordReader::open(*json, "AccountStatusResponse");
  if (!reader) return fail(reader.error());
  auto usage = read_required_usage(*reader);
  if (!usage) return fail(usage.error());
  // The key is camelCase here, while the device answer's user uses "created_at".
  auto created_at = reader->optional_i64("createdAt");
  if (!created_at) return fail(created_at.error());
  return AccountStatusResponse{*usage, *created_at};
}

Profile profile_of(const SessionUser& user) {
  return Profile{user.email, user.name, user.email_verified};
}

// Always signed in. The identity and created_at come from the device answer's user, and usage
// comes from the device answer itself.
AccountState account_state_from(const DeviceResponse& response) {
  return AccountState{
      true,           response.user.email,     response.user.name, response.user.email_verified,
      response.usage, response.user.created_at};
}

AccountState account_state_from(const AccountStatusResponse& response) {
  // Carries no identity but counts the e-mail as verified. merge_profile can fill in the identity
  // later.
  return AccountState{true, std::nullopt, std::nullopt, true, response.usage, response.created_at};
}

// All three fields are overwritten, even when the profile has no name. Signed-in state, usage and
// created_at stay as they were; in the tests a name of "Old" becomes none.
void merge_profile(AccountState& state, const Profile& profile) {
  state.email = profile.email;
  state.name = profile.name;
  state.email_verified = profile.email_verified;
}

}  // namespace quorin
