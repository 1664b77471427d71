/*
 * Turns the sign-in records into JSON and reads them from gateway text. The to_json methods build
 * objects with their keys in a fixed order. Each parser first runs parse_gateway_json_quietly and
 * then a JsonRecordReader, and returns the first error either step gives.
 */
#include "auth/sign_in_records.h"

#include "auth/json_record_reader.h"

namespace quorin {

OrderedJson AuthProviders::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["password"] = password;
  out["magicLink"] = magic_link;
  out["google"] = google;
  out["apple"] = apple;
  return out;
}

OrderedJson SignUpResult::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["status"] = status;
  // A pending sign-up has no account, but the key is still written, as JSON null.
  out["account"] = account ? account->to_json() : OrderedJson(nullptr);
  return out;
}

Result<AuthProviders> parse_auth_providers(std::string_view text) {
  auto json = parse_gateway_json_quietly(text);
  if (!json) return fail(json.error());
  auto reader = JsonRecordReader::open(*json, "AuthProviders");
  if (!reader) return fail(reader.error());
  AuthProviders providers;
  // Each key is paired with a pointer to its member, so one loop fills all four flags. The first
  // key that is missing or not a boolean ends the parse.
  for (auto [key, field] :
       {std::pair{"password", &AuthProviders::password},
        std::pair{"magicLink", &AuthProviders::magic_link},
        std::pair{"google", &AuthProviders::google}, std::pair{"apple", &AuthProviders::apple}}) {
    auto value = reader->required_bool(key);
    if (!value) return fail(value.error());
    providers.*field = *value;
  }
  return providers;
}

Result<SocialLoginResponse> parse_social_login_response(std::string_view text) {
  auto json = parse_gateway_json_quietly(text);
  if (!json) return fail(json.error());
  auto reader = JsonRecordReader::open(*json, "SocialLoginResponse");
  if (!reader) return fail(reader.error());
  // An absent or null "url" leaves the optional empty, and a non-string value is an error.
  auto url = reader->optional_string("url");
  if (!url) return fail(url.error());
  return SocialLoginResponse{std::move(*url)};
}

}  // namespace quorin
