/*
 * Creates, serializes and reads AccountState values. to_json writes the six fields under fixed
 * keys in a fixed order. read_account_state reads one field at a time through a JsonRecordReader
 * and stops at the first error, handing the nested usage object to read_quorin_ai_usage.
 * parse_account_state turns text into JSON with parse_gateway_json and then reads it the same way.
 */
#include "auth/account_state.h"

#include "auth/json_record_reader.h"

namespace quorin {

// The state starts from the defaults, so email, name, usage and createdAt stay none and only the
// two flags become true.
AccountState AccountState::offline_signed_in() {
  AccountState state;
  state.signed_in = true;
  state.email_verified = true;
  return state;
}

OrderedJson AccountState::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["signedIn"] = signed_in;
  // A missing optional is written as an explicit JSON null rather than left out, so every key
  // appears in the output.
  out["email"] = email ? OrderedJson(*email) : OrderedJson(nullptr);
  out["name"] = name ? OrderedJson(*name) : OrderedJson(nullptr);
  out["emailVerified"] = email_verified;
  out["usage"] = usage ? usage->to_json() : OrderedJson(nullptr);
  out["createdAt"] = created_at ? OrderedJson(*created_at) : OrderedJson(nullptr);
  return out;
}

// Fields are read in order, and the first one that fails ends the read with that field's error;
// later fields are not looked at.
Result<AccountState> read_account_state(const Json& value) {
  auto reader = JsonRecordReader::open(value, "AccountState");
  if (!reader) return fail(reader.error());
  auto signed_in = reader->required_bool("signedIn");
  if (!signed_in) return fail(signed_in.error());
  auto email = reader->optional_string("email");
  if (!email) return fail(email.error());
  auto name = reader->optional_string("name");
  if (!name) return fail(name.error());
  auto email_verified = reader->required_bool("emailVerified");
  if (!email_verified) return fail(email_verified.error());
  auto usage_json = reader->optional_object("usage", "QuorinAiUsage");
  if (!usage_json) return fail(usage_json.error());
  std::optional<QuorinAiUsage> usage;
  // A null result means usage was absent; otherwise the object is read strictly, and a bad usage
  // object fails the whole account state.
  if (*usage_json != nullptr) {
    auto read = read_quorin_ai_usage(**usage_json);
    if (!read) return fail(read.error());
    usage = *read;
  }
  auto created_at = reader->optional_i64("createdAt");
  if (!created_at) return fail(created_at.error());
  // Aggregate initialization follows the struct's member order. Swapping signed_in and
  // email_verified, both bool, would still compile but would put each flag in the other's place.
  return AccountState{*signed_in, std::move(*email), std::move(*name), *email_verified,
                      usage,      *created_at};
}

Result<AccountState> parse_account_state(std::string_view text) {
  auto json = parse_gateway_json(text);
  if (!json) return fail(json.error());
  return read_account_state(*json);
}

}  // namespace quorin
