// The e-mail link requests, the sign-in methods and the social sign-in URL, through the fake
// gateway.

#include "auth/auth_test_fixture.h"

namespace quorin::auth_test {
namespace {

class EmailLinks : public AuthTest {};

// The gateway answers every path with an HTML page and a 200, so success comes from the status
// alone and never from the body's type.
TEST_F(EmailLinks, EachRequestSendsItsBodyAndAnswersNothingOnSuccess) {
  for (const char* path : {"/api/auth/sign-in/magic-link", "/api/auth/send-verification-email",
                           "/api/auth/request-password-reset"}) {
    gateway.on("POST", path, ScriptedResponse::text(200, "<html>sent</html>", "text/html"));
  }
  // The address is sent with its spaces and case untouched, and an empty one is still sent. The
  // bodies below list their keys in alphabetical order.
  ASSERT_TRUE(service.request_magic_link(" Ada@Example.com "));
  ASSERT_TRUE(service.send_verification_email(""));
  ASSERT_TRUE(service.request_password_reset("ada@example.com"));

  const std::string callback = url("/auth/desktop-callback");
  const auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Only the magic link adds newUserCallbackURL. The password reset names its target redirectTo
  // and points it at the reset-password page rather than the desktop callback.
  EXPECT_EQ(requests[0].body, fmt::format(R"({{"callbackURL":"{}","email":" Ada@Example.com ",)"
                                          R"("newUserCallbackURL":"{}"}})",
                                          callback, callback));
  EXPECT_EQ(requests[1].body, fmt::format(R"({{"callbackURL":"{}","email":""}})", callback));
  EXPECT_EQ(requests[2].body, fmt::format(R"({{"email":"ada@example.com","redirectTo":"{}"}})",
                                          url("/auth/reset-password")));
  // No session is stored in this test, so none of the three requests sends an authorization
  // header.
  for (const auto& request : requests) EXPECT_FALSE(request.has_header("authorization"));
}

// Of these requests, only the verification e-mail sends a stored session as a bearer token. A
// keychain read that fails leaves the header off and does not fail the request.
TEST_F(EmailLinks, VerificationCarriesTheSessionWhenOneIsStored) {
  store_session();
  gateway.on("POST", "/api/auth/send-verification-email", ScriptedResponse::json(200, ""));
  ASSERT_TRUE(service.send_verification_email("a@b"));
  EXPECT_EQ(gateway.requests()[0].header("authorization"), std::string("Bearer ") + kSession);

  keychain->fail_operation(Op::kRead, "quorin_session_token", "denied");
  SecretStore unreadable(keychain);
  ASSERT_TRUE(AuthService(gateway.base_url(), unreadable).send_verification_email("a@b"));
  EXPECT_FALSE(gateway.requests()[1].has_header("authorization"));
}

// A failed status gives "Quorin returned N" followed by the gateway's message or error text. A
// body cut off mid-read counts as empty, which leaves only the status. A 200 whose body breaks is
// still a success.
TEST_F(EmailLinks, FailuresAndTheirMessages) {
  const std::string path = "/api/auth/request-password-reset";
  gateway.on("POST", path, ScriptedResponse::json(429, R"({"message":"Slow down"})"));
  EXPECT_EQ(service.request_password_reset("a@b").error(), "Quorin returned 429: Slow down");
  // An unreadable body counts as empty text, for a failed status only.
  gateway.on("POST", path, ScriptedResponse::close_mid_body(400, R"({"error":"Bad e-mail"})"));
  EXPECT_EQ(service.request_password_reset("a@b").error(), "Quorin returned 400.");
  gateway.on("POST", path, ScriptedResponse::close_mid_body(200, R"({"status":"sent!!"})"));
  EXPECT_TRUE(service.request_password_reset("a@b"));

  // A request that never gets an answer fails with a prefix naming its own action.
  EXPECT_TRUE(
      offline.request_magic_link("a@b").error().starts_with("Could not request magic link: "));
  EXPECT_TRUE(offline.send_verification_email("a@b").error().starts_with(
      "Could not send verification email: "));
  EXPECT_TRUE(offline.request_password_reset("a@b").error().starts_with(
      "Could not request a password reset: "));
}

// The stalled body is several kilobytes long and never finishes. Each request can only return in
// time if it takes its result from the status line and headers.
TEST_F(EmailLinks, ASuccessIsTakenFromTheHeadWhileTheBodyStalls) {
  for (const char* path : {"/api/auth/sign-in/magic-link", "/api/auth/send-verification-email",
                           "/api/auth/request-password-reset"}) {
    gateway.on("POST", path, ScriptedResponse::stall_mid_body(200, std::string(4096, 'x')));
  }
  // Each call returns while the gateway still holds its body back, long before the 15-second
  // time-out that a wait for the body would end in.
  auto answered = std::async(std::launch::async, [this] {
    return service.request_magic_link("a@b") && service.send_verification_email("a@b") &&
           service.request_password_reset("a@b");
  });
  // A result that is still missing at kWellBeforeTheTimeOut means some call waited for the body.
  ASSERT_EQ(answered.wait_for(kWellBeforeTheTimeOut), std::future_status::ready);
  EXPECT_TRUE(answered.get());
  EXPECT_EQ(gateway.request_count(), 3u);
}

class Providers : public AuthTest {};

// The answer lists the flags in another order and adds an "sso" key. to_json writes the four flags
// in its own order and leaves "sso" out.
TEST_F(Providers, AnswersTheFourFlagsInTheirOrder) {
  gateway.on("GET", "/v1/auth/providers",
             ScriptedResponse::json(
                 200, R"({"apple":true,"google":false,"magicLink":true,"password":true,"sso":1})"));
  auto providers = service.providers();
  ASSERT_TRUE(providers) << providers.error();
  EXPECT_EQ(to_json_text(providers->to_json()),
            R"({"password":true,"magicLink":true,"google":false,"apple":true})");
  EXPECT_FALSE(gateway.requests()[0].has_header("authorization"));
}

// Each case checks a message prefix. A missing or non-boolean flag is a parse error that names the
// field. An error status carries the gateway's text. A 503 whose body breaks counts as a read
// failure here, unlike the e-mail requests, where a failed status with a broken body still gives
// the status message.
TEST_F(Providers, FailuresAndTheirMessages) {
  struct Case {
    ScriptedResponse response;
    std::string message;  // a prefix
  };
  const std::vector<Case> cases = {
      {ScriptedResponse::json(200, R"({"password":true,"magicLink":true,"google":true})"),
       "Could not parse sign-in options: missing field `apple`"},
      {ScriptedResponse::json(200, R"({"password":true,"magicLink":true,"google":true,"apple":1})"),
       "Could not parse sign-in options: invalid type for field `apple`: integer `1`, expected a "
       "boolean"},
      {ScriptedResponse::json(503, R"({"error":"Maintenance"})"),
       "Quorin returned 503: Maintenance"},
      {ScriptedResponse::close_mid_body(503, R"({"error":"Maintenance"})"),
       "Could not read sign-in options: "},
  };
  for (const auto& c : cases) {
    gateway.on("GET", "/v1/auth/providers", c.response);
    auto providers = service.providers();
    ASSERT_FALSE(providers);
    EXPECT_TRUE(providers.error().starts_with(c.message)) << providers.error();
  }
  // Without an answer, the error takes the same prefix as a body that cannot be read.
  EXPECT_TRUE(offline.providers().error().starts_with("Could not read sign-in options: "));
}

class SocialLogin : public AuthTest {};

// The provider is trimmed of spaces, tabs and the ideographic space, then lowercased, before it is
// sent. The URL in the answer is returned with its spaces kept.
TEST_F(SocialLogin, NormalisesTheProviderAndPassesTheUrlOnAsSent) {
  gateway.on("POST", "/api/auth/sign-in/social",
             ScriptedResponse::json(200, R"({"url":" https://accounts.example/o?x=1 "})"));
  auto page = service.social_login_url(" \tGOOGLE\u3000");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(*page, " https://accounts.example/o?x=1 ");
  const std::string callback = url("/auth/desktop-callback");
  const auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            fmt::format(R"({{"callbackURL":"{}","errorCallbackURL":"{}","provider":"google"}})",
                        callback, callback));
  EXPECT_FALSE(requests[0].has_header("authorization"));
  // A capitalised provider name is accepted as well.
  EXPECT_TRUE(service.social_login_url("Apple"));
}

TEST_F(SocialLogin, RejectsOtherProvidersBeforeAnyRequest) {
  // Inner spaces, trailing punctuation, an accented letter, extra letters and the empty name are
  // all refused before any request is made. The request count below confirms that nothing reached
  // the gateway.
  for (const char* provider : {"", "github", "goo gle", "google.", "g\u00f6ogle", "googlex"}) {
    EXPECT_EQ(service.social_login_url(provider).error(), "Unsupported sign-in provider.")
        << provider;
  }
  EXPECT_EQ(gateway.request_count(), 0u);
}

// A null or absent url is reported as not configured, with the provider lowercased in the message.
// A url that is not a string is a parse error. A failed status and a failed read each have their
// own prefix.
TEST_F(SocialLogin, AnswersWithoutAUrlAndFailures) {
  struct Case {
    ScriptedResponse response;
    std::string message;  // a prefix
  };
  const std::vector<Case> cases = {
      {ScriptedResponse::json(200, R"({"url":null})"),
       "google sign-in is not configured on the Quorin backend."},
      {ScriptedResponse::json(200, "{}"),
       "google sign-in is not configured on the Quorin backend."},
      {ScriptedResponse::json(200, R"({"url":7})"),
       "Could not parse google sign-in response: invalid type for field `url`: integer `7`"},
      {ScriptedResponse::json(400, R"({"error":"Provider disabled"})"),
       "Quorin returned 400: Provider disabled"},
      {ScriptedResponse::close_mid_body(400, R"({"error":"Provider disabled"})"),
       "Could not read google sign-in response: "},
  };
  for (const auto& c : cases) {
    gateway.on("POST", "/api/auth/sign-in/social", c.response);
    auto page = service.social_login_url(" Google ");
    ASSERT_FALSE(page);
    EXPECT_TRUE(page.error().starts_with(c.message)) << page.error();
  }
  // An empty string is still a URL, so it comes back as a success rather than as "not configured".
  gateway.on("POST", "/api/auth/sign-in/social", ScriptedResponse::json(200, R"({"url":""})"));
  EXPECT_EQ(service.social_login_url("google").value(), "");
  // With no answer at all, the error names the provider in the start message.
  EXPECT_TRUE(
      offline.social_login_url("apple").error().starts_with("Could not start apple sign-in: "));
}

}  // namespace
}  // namespace quorin::auth_test
