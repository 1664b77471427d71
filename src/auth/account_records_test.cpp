// The account state's JSON, the strict readers of the gateway's account records, the callback
// token of a deep link, the deep-link payload and the session header rule.

#include "auth/account_records.h"

#include <gtest/gtest.h>

#include "auth/auth_service.h"
#include "auth/callback_token.h"
#include "auth/sign_in_records.h"

namespace quorin {
namespace {

// The five usage counters. with_usage drops them into the single "{}" of each pattern.
constexpr char kUsage[] =
    R"({"monthlyLimit":100,"usageCount":3,"remaining":97,"periodStart":10,"periodEnd":20})";

// fmt::runtime is needed because the pattern is not a compile-time string. Literal braces in the
// patterns must therefore be written doubled.
std::string with_usage(std::string_view format) {
  return fmt::format(fmt::runtime(format), kUsage);
}

// Every one of the six keys is written, in a fixed order, with null for an absent optional. The
// two factory states differ only in signedIn and emailVerified.
TEST(AccountState, WritesSixKeysInOrderWithNulls) {
  EXPECT_EQ(to_json_text(AccountState::signed_out().to_json()),
            R"({"signedIn":false,"email":null,"name":null,"emailVerified":false,)"
            R"("usage":null,"createdAt":null})");
  EXPECT_EQ(to_json_text(AccountState::offline_signed_in().to_json()),
            R"({"signedIn":true,"email":null,"name":null,"emailVerified":true,)"
            R"("usage":null,"createdAt":null})");
  // The negative createdAt of -5 checks that signed 64-bit values survive being written and read
  // back.
  const AccountState full{true, "ada@example.com", "Ada", false, QuorinAiUsage{100, 3, 97, 10, 20},
                          -5};
  EXPECT_EQ(to_json_text(full.to_json()),
            with_usage(R"({{"signedIn":true,"email":"ada@example.com","name":"Ada",)"
                       R"("emailVerified":false,"usage":{},"createdAt":-5}})"));
  // What is written reads back the same.
  EXPECT_EQ(parse_account_state(to_json_text(full.to_json())).value(), full);
}

// Only signedIn and emailVerified are required. The other four members accept null, unknown
// members are ignored, and each error names the field and the expected type.
TEST(AccountState, ReaderRequiresTheTwoFlagsAndChecksEveryType) {
  struct Case {
    std::string text;
    // An empty error string marks text that must parse.
    std::string error;  // empty: read
  };
  const std::vector<Case> cases = {
      {R"({"signedIn":true,"emailVerified":false})", ""},
      {R"({"signedIn":true,"emailVerified":true,"email":null,"name":null,"usage":null,)"
       R"("createdAt":null,"extra":[1]})",
       ""},
      {R"({"signedIn":true})", "missing field `emailVerified`"},
      {R"({"emailVerified":true})", "missing field `signedIn`"},
      {R"({"signedIn":null,"emailVerified":true})",
       "invalid type for field `signedIn`: null, expected a boolean"},
      {R"({"signedIn":true,"emailVerified":true,"email":5})",
       "invalid type for field `email`: integer `5`, expected a string"},
      {R"({"signedIn":true,"emailVerified":true,"usage":[]})",
       "invalid type for field `usage`: a sequence, expected struct QuorinAiUsage"},
      {R"({"signedIn":true,"emailVerified":true,"createdAt":1.5})",
       "invalid type for field `createdAt`: floating point `1.5`, expected a signed 64-bit "
       "integer"},
      {R"({"signedIn":true,"signedIn":true,"emailVerified":true})", "duplicate field `signedIn`"},
      {"[]", "invalid type: a sequence, expected struct AccountState"},
  };
  // The ASSERT ends the whole test on the first failing case, so error() is never read from a
  // successful result.
  for (const auto& c : cases) {
    auto state = parse_account_state(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(state) << c.text << ": " << state.error();
    } else {
      ASSERT_FALSE(state) << c.text;
      EXPECT_EQ(state.error(), c.error) << c.text;
    }
  }
}

TEST(AccountRecords, SessionAnswerGivesAProfileOrNoUser) {
  // The unknown "session" member is ignored, and only "user" is read.
  auto full = parse_get_session_response(
      R"({"session":{},"user":{"email":"ada@example.com","name":"Ada","emailVerified":true}})");
  ASSERT_TRUE(full && full->user) << (full ? "no user" : full.error());
  const Profile profile = profile_of(*full->user);
  EXPECT_EQ(profile.email, "ada@example.com");
  EXPECT_EQ(profile.name, "Ada");
  EXPECT_TRUE(profile.email_verified);

  // A user with only an e-mail gets false for the flag and no name.
  auto unverified = parse_get_session_response(R"({"user":{"email":"a@b"}})");
  ASSERT_TRUE(unverified && unverified->user);
  EXPECT_FALSE(unverified->user->email_verified);
  EXPECT_FALSE(unverified->user->name.has_value());

  // A null user and a missing user key both parse and give no user.
  for (const char* text : {R"({"user":null})", "{}"}) {
    auto none = parse_get_session_response(text);
    ASSERT_TRUE(none) << text;
    EXPECT_FALSE(none->user.has_value()) << text;
  }
  // An explicit null flag is rejected rather than read as false.
  EXPECT_EQ(parse_get_session_response(R"({"user":{"email":"a@b","emailVerified":null}})").error(),
            "invalid type for field `emailVerified`: null, expected a boolean");
  // A user of the wrong type is reported with the struct name SessionUser.
  EXPECT_EQ(parse_get_session_response(R"({"user":"ada"})").error(),
            "invalid type for field `user`: a string, expected struct SessionUser");
  EXPECT_EQ(parse_get_session_response(R"({"user":{"name":"Ada"}})").error(),
            "missing field `email`");
}

TEST(AccountRecords, DeviceAnswerNeedsTokenUserAndUsage) {
  // The user's own braces are doubled for fmt, and the single "{}" is replaced by kUsage.
  auto device = parse_device_response(with_usage(
      R"({{"apiToken":"quorin_x","user":{{"email":"a@b","email_verified":true,"created_at":7}},)"
      R"("usage":{}}})"));
  ASSERT_TRUE(device) << device.error();
  EXPECT_EQ(device->api_token, "quorin_x");
  const AccountState state = account_state_from(*device);
  // The absent name carries through as nullopt, and created_at 7 comes from the user's
  // "created_at".
  EXPECT_EQ(state,
            (AccountState{true, "a@b", std::nullopt, true, QuorinAiUsage{100, 3, 97, 10, 20}, 7}));

  // A user with only an e-mail leaves created_at empty and the verified flag false in the
  // resulting state.
  auto without_created = parse_device_response(
      with_usage(R"({{"apiToken":"t","user":{{"email":"a@b"}},"usage":{}}})"));
  ASSERT_TRUE(without_created) << without_created.error();
  EXPECT_FALSE(account_state_from(*without_created).created_at.has_value());
  EXPECT_FALSE(account_state_from(*without_created).email_verified);

  // This text is not passed through with_usage, so there is no usage at all. Token and user read
  // correctly first, and then usage is reported missing.
  EXPECT_EQ(parse_device_response(R"({"apiToken":"t","user":{"email":"a@b"}})").error(),
            "missing field `usage`");
  // The missing user is reported even though usage is present, because user is read first.
  EXPECT_EQ(parse_device_response(with_usage(R"({{"apiToken":"t","usage":{}}})")).error(),
            "missing field `user`");
  EXPECT_EQ(parse_device_response(with_usage(R"({{"user":{{"email":"a@b"}},"usage":{}}})")).error(),
            "missing field `apiToken`");
  EXPECT_EQ(
      parse_device_response(
          with_usage(
              R"({{"apiToken":"t","user":{{"email":"a@b","email_verified":null}},"usage":{}}})"))
          .error(),
      "invalid type for field `email_verified`: null, expected a boolean");
  // A top-level array is rejected before any member is read, with the DeviceResponse record named.
  EXPECT_EQ(parse_device_response("[1]").error(),
            "invalid type: a sequence, expected struct DeviceResponse");
}

// The text ends inside the token string. The error must say it is a parse error and must contain
// no part of the token.
TEST(AccountRecords, SyntaxErrorsNeverQuoteTheToken) {
  auto broken = parse_device_response(R"({"apiToken":"quorin_secret_device_token)");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().find("quorin_secret"), std::string::npos) << broken.error();
  EXPECT_NE(broken.error().find("parse error"), std::string::npos) << broken.error();
}

// The unknown "plan" member is ignored. The createdAt value is too large for 32 bits, so this
// checks the 64-bit read.
TEST(AccountRecords, AccountCheckAndProfileMerge) {
  auto status = parse_account_status_response(
      with_usage(R"({{"plan":"pro","usage":{},"createdAt":1700000000000}})"));
  ASSERT_TRUE(status) << status.error();
  AccountState state = account_state_from(*status);
  EXPECT_EQ(state, (AccountState{true, std::nullopt, std::nullopt, true,
                                 QuorinAiUsage{100, 3, 97, 10, 20}, 1700000000000}));
  // The name is set before merging so the test can check that a profile with no name clears it.
  // created_at must survive the merge.
  state.name = "Old";
  merge_profile(state, Profile{"ada@example.com", std::nullopt, false});
  EXPECT_EQ(state.email, "ada@example.com");
  EXPECT_FALSE(state.name.has_value());
  EXPECT_FALSE(state.email_verified);
  EXPECT_EQ(state.created_at, 1700000000000);

  EXPECT_EQ(parse_account_status_response(R"({"createdAt":1})").error(), "missing field `usage`");
}

// All four flags are required and unknown keys such as "x" are ignored. The flags are written in
// the order password, magicLink, google, apple, whatever order they came in.
TEST(SignInRecords, ProvidersNeedAllFourFlagsAndWriteThemInOrder) {
  auto providers = parse_auth_providers(
      R"({"apple":false,"google":true,"magicLink":true,"password":true,"x":1})");
  ASSERT_TRUE(providers) << providers.error();
  EXPECT_EQ(to_json_text(providers->to_json()),
            R"({"password":true,"magicLink":true,"google":true,"apple":false})");
  EXPECT_EQ(parse_auth_providers(R"({"password":true,"magicLink":true,"google":true})").error(),
            "missing field `apple`");
  EXPECT_EQ(
      parse_auth_providers(R"({"password":1,"magicLink":true,"google":true,"apple":true})").error(),
      "invalid type for field `password`: integer `1`, expected a boolean");
  EXPECT_EQ(parse_auth_providers("null").error(),
            "invalid type: null, expected struct AuthProviders");
  EXPECT_EQ(parse_social_login_response("true").error(),
            "invalid type: boolean `true`, expected struct SocialLoginResponse");
  // A null url reads as none, while an empty string stays an empty string rather than none.
  EXPECT_FALSE(parse_social_login_response(R"({"url":null})").value().url.has_value());
  EXPECT_EQ(parse_social_login_response(R"({"url":""})").value().url, "");
}

// status is written before account, and the pending result writes a null account.
TEST(SignUpResult, WritesStatusThenAccount) {
  EXPECT_EQ(to_json_text(SignUpResult::pending_verification().to_json()),
            R"({"status":"pending_verification","account":null})");
  EXPECT_EQ(to_json_text(SignUpResult::signed_in(AccountState::offline_signed_in()).to_json()),
            R"({"status":"signed_in","account":{"signedIn":true,"email":null,"name":null,)"
            R"("emailVerified":true,"usage":null,"createdAt":null}})");
}

TEST(CallbackToken, DecodesTheFirstNonEmptyTokenOfACallback) {
  // A nullopt token means the URL yields no token.
  struct Case {
    std::string url;
    std::optional<std::string> token;
  };
  const std::string base = "quorin://auth/callback?";
  // The cases show the following rules. Only a callback path yields a token, and empty tokens are
  // skipped in favour of the first non-empty one. '+' decodes to a space and %2B to a plus, and
  // hex digits may be either case. Truncated or invalid escapes stay literal. A fragment ends the
  // value, but a callback inside the fragment still counts. The key must match exactly, and a
  // second '?' stays part of the previous value. An undecodable byte becomes U+FFFD.
  const std::vector<Case> cases = {
      {base + "token=abc", "abc"},
      {"quorin://elsewhere?token=abc", std::nullopt},
      {"quorin://auth/callback", std::nullopt},
      {base + "a=1&token=&token=xyz", "xyz"},
      {base + "token=a%2Bb", "a+b"},
      {base + "token=a+b", "a b"},
      {base + "token=%41%62", "Ab"},
      {base + "token=%4a", "J"},
      {base + "token=%4A", "J"},
      {base + "token=100%25", "100%"},
      {base + "token=100%", "100%"},
      {base + "token=abc%2", "abc%2"},
      {base + "token=%zz1", "%zz1"},
      {base + "token=%4g", "%4g"},
      {base + "token=abc#frag", "abc"},
      {"quorin://x#auth/callback?token=abc", "abc"},
      {"quorin://x#frag?auth/callback&token=t1", "t1"},
      {base + "token=%FF", "\xEF\xBF\xBD"},
      {base + "Token=abc", std::nullopt},
      {base + "mytoken=abc", std::nullopt},
      {base + "token=", std::nullopt},
      {base + "token=#x", std::nullopt},
      {base + "&&token=q&token=r", "q"},
      {"https://gateway/auth/callback?x=1?token=two", std::nullopt},
  };
  // Each case's URL is printed on failure.
  for (const auto& c : cases) EXPECT_EQ(parse_callback_token(c.url), c.token) << c.url;
}

// The payload must be a JSON array of strings, each one an absolute URL. One bad element rejects
// the whole array.
TEST(DeepLinkUrls, AcceptsOnlyArraysOfAbsoluteUrls) {
  EXPECT_EQ(parse_deep_link_urls(R"(["quorin://auth/callback?token=abc","https://x.test/a"])"),
            (std::vector<std::string>{"quorin://auth/callback?token=abc", "https://x.test/a"}));
  EXPECT_EQ(parse_deep_link_urls("[]"), std::vector<std::string>{});
  // Normalised as the parser writes it back: the scheme in lower case, the host as it came, and
  // what a part may not hold percent-encoded.
  EXPECT_EQ(parse_deep_link_urls(R"(["QUORIN://auth/callback?token=abc","quorin://Auth/x"])"),
            (std::vector<std::string>{"quorin://auth/callback?token=abc", "quorin://Auth/x"}));
  // URLs with no "//" and mailto URLs are accepted. A space or NUL in the query comes back
  // percent-encoded, and parse_callback_token decodes the space again.
  const auto urls = parse_deep_link_urls(
      R"(["quorin:auth/callback?token=a","quorin://auth/callback?token=sp ace",)"
      R"("quorin://auth/callback?token=a\u0000b","mailto:a@b"])");
  ASSERT_TRUE(urls.has_value());
  EXPECT_EQ(*urls, (std::vector<std::string>{"quorin:auth/callback?token=a",
                                             "quorin://auth/callback?token=sp%20ace",
                                             "quorin://auth/callback?token=a%00b", "mailto:a@b"}));
  EXPECT_EQ(parse_callback_token(urls->at(0)), "a");
  EXPECT_EQ(parse_callback_token(urls->at(1)), "sp ace");
  // Each payload here is rejected: a non-URL string, a relative path, an underscore in the scheme,
  // and a space in the host. Also rejected are a space or NUL in the path, a bare string, an
  // object, and non-string or nested elements. Empty, truncated and non-JSON text is rejected too,
  // and so is an empty string element.
  for (const char* payload :
       {R"(["quorin://auth/callback?token=abc","not a url"])", R"(["auth/callback?token=abc"])",
        R"(["quo_rin://auth/callback?token=abc"])", R"(["quorin://a b/auth/callback?token=c"])",
        R"(["https://x.test/a b"])", R"(["https://x.test/\u0000"])",
        R"("quorin://auth/callback?token=abc")", R"({"url":"quorin://auth/callback?token=a"})",
        R"([1])", R"([["quorin://auth/callback?token=a"]])", R"([null])", "", "[", "garbage",
        R"([""])"}) {
    EXPECT_FALSE(parse_deep_link_urls(payload).has_value()) << payload;
  }
}

// 5000 elements are accepted with their order kept, and a 64 KiB token reads back whole. Nesting
// 100000 levels deep gives no value.
TEST(DeepLinkUrls, HugeAndDeepPayloadsAreReadWithoutHarm) {
  std::string many = "[";
  for (int i = 0; i < 5000; ++i) {
    if (i > 0) many += ',';
    many += fmt::format(R"("quorin://auth/callback?token=t{}")", i);
  }
  many += "]";
  auto urls = parse_deep_link_urls(many);
  ASSERT_TRUE(urls.has_value());
  EXPECT_EQ(urls->size(), 5000u);
  EXPECT_EQ(parse_callback_token(urls->back()), "t4999");

  const std::string long_token(64 * 1024, 'k');
  auto long_url = parse_deep_link_urls(R"(["quorin://auth/callback?token=)" + long_token + "\"]");
  ASSERT_TRUE(long_url.has_value());
  EXPECT_EQ(parse_callback_token(long_url->at(0)), long_token);

  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(parse_deep_link_urls(deep).has_value());
}

// The header name matches in any case, and surrounding spaces and tabs are trimmed while inner
// spaces are kept. A control character, DEL or a non-ASCII byte gives no token, and so does a
// value that is blank after trimming. Only the first matching header counts: when it is bad, a
// later good one is not used.
TEST(SetAuthToken, FirstHeaderPrintableAndTrimmed) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Headers headers;
    std::optional<std::string> token;
  };
  const std::vector<Case> cases = {
      {{{"set-auth-token", "tok"}}, "tok"},
      {{{"Set-Auth-Token", " tok "}}, "tok"},
      {{{"set-auth-token", "\ttok\t"}}, "tok"},
      {{{"set-auth-token", "a b"}}, "a b"},
      {{{"set-auth-token", "tok\n"}}, std::nullopt},
      {{{"set-auth-token", "t\x7Fk"}}, std::nullopt},
      {{{"set-auth-token", "t\xC3\xA9k"}}, std::nullopt},
      {{{"set-auth-token", " \t "}}, std::nullopt},
      {{{"set-auth-token", ""}}, std::nullopt},
      {{{"set-auth-token", "first"}, {"set-auth-token", "second"}}, "first"},
      {{{"set-auth-token", "bad\r"}, {"set-auth-token", "second"}}, std::nullopt},
      {{{"x-auth-token", "tok"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Only the first header's value is printed, and an empty header list prints nothing.
    EXPECT_EQ(AuthService::read_set_auth_token(c.headers), c.token)
        << (c.headers.empty() ? "" : c.headers[0].second);
  }
}

}  // namespace
}  // namespace quorin
