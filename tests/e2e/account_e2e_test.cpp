// The account commands, deep links and what the keychain holds afterwards, through the harness
// against a fake gateway on 127.0.0.1.

#include "e2e_fixture.h"
#include "support/fake_gateway.h"

namespace quorin::e2e {
namespace {

using namespace std::chrono_literals;
using test_support::ScriptedResponse;

// None of these three may show up in any output line other than the keychain line; the first test
// checks this at its end.
constexpr char kNewApiToken[] = "quorin_e2e_device_token_0123456789";
constexpr char kSessionToken[] = "e2e-session-token-5f1c";
constexpr char kPassword[] = "e2e pass phrase";
// Shared by device_body and kRegistered, so the usage block must pass through sign-in unchanged.
constexpr char kUsage[] =
    R"({"monthlyLimit":100,"usageCount":3,"remaining":97,"periodStart":10,"periodEnd":20})";

// The /v1/devices answer, which uses snake_case user keys: email_verified true becomes
// emailVerified true and created_at 1700000000000 becomes createdAt in kRegistered.
std::string device_body() {
  return fmt::format(R"({{"apiToken":"{}","user":{{"email":"ada@example.com","name":"Ada",)"
                     R"("email_verified":true,"created_at":1700000000000}},"usage":{}}})",
                     kNewApiToken, kUsage);
}

// The account value a completed sign-in should produce, whether by password, social callback or
// magic link.
const OrderedJson kRegistered =
    parse_ordered_json(
        fmt::format(
            R"({{"signedIn":true,"email":"ada@example.com","name":"Ada","emailVerified":true,)"
            R"("usage":{},"createdAt":1700000000000}})",
            kUsage))
        .value();
// What bootstrap and sign-out return when no account is held: every field null or false.
const OrderedJson kSignedOut =
    parse_ordered_json(
        R"({"signedIn":false,"email":null,"name":null,"emailVerified":false,"usage":null,)"
        R"("createdAt":null})")
        .value();

class AccountE2e : public E2eTest {
 protected:
  // Extra options are appended after the gateway option, so one test can add stored tokens or a
  // clock offset.
  void start_with_gateway(std::vector<std::string> more = {}) {
    std::vector<std::string> options = {"--gateway", gateway_.base_url()};
    options.insert(options.end(), more.begin(), more.end());
    start(std::move(options));
  }
  // The email sign-in and the one-time-token verify both hand back the same session header, and
  // device registration supplies the API token, so either path ends at kRegistered.
  void script_sign_in_flow() {
    gateway_.on("POST", "/api/auth/sign-in/email",
                ScriptedResponse::json(200, "{}").with_header("set-auth-token", kSessionToken));
    gateway_.on("POST", "/api/auth/one-time-token/verify",
                ScriptedResponse::json(200, "{}").with_header("set-auth-token", kSessionToken));
    gateway_.on("POST", "/v1/devices", ScriptedResponse::json(200, device_body()));
  }
  // Opens a social sign-in page: from then on, this harness waits for a sign-in callback.
  void start_social_sign_in() {
    gateway_.on("POST", "/api/auth/sign-in/social",
                ScriptedResponse::json(200, R"({"url":"https://accounts.example/o/google"})"));
    // Also arms the harness for one callback; the refusal tests rely on that.
    const Answer opened = harness().call("auth_start_social_login", {{"provider", "google"}});
    ASSERT_TRUE(opened.ok) << opened.error();
  }
  // Payloads are kept in arrival order, so a test can compare the exact sequence of error
  // messages.
  std::vector<std::string> auth_errors() {
    std::vector<std::string> errors;
    for (const auto& event : harness().events()) {
      if (event.name == "auth-error") errors.push_back(event.payload.get<std::string>());
    }
    return errors;
  }
  // Waits until `count` events named `name` have arrived.
  bool wait_for_events(const std::string& name, size_t count) {
    // The line count is read before the scan, so each wait is for lines beyond those this pass
    // already counted. A false from wait_lines ends the loop with false.
    while (true) {
      const size_t lines = harness().line_count();
      size_t seen = 0;
      for (const auto& event : harness().events()) seen += event.name == name ? 1 : 0;
      if (seen >= count) return true;
      if (!harness().wait_lines(lines)) return false;
    }
  }
  // The harness's last line, after finish().
  OrderedJson keychain_after_finish() {
    EXPECT_EQ(harness().finish(), 0);
    const auto lines = harness().lines();
    // Null when the program wrote no keychain line, which makes the caller's comparisons fail
    // instead of throwing.
    if (lines.empty() || !lines.back().contains("keychain")) return nullptr;
    return lines.back()["keychain"];
  }

  test_support::FakeGateway gateway_;
};

// One run walks every account command in order; several later steps depend on the session the
// sign-in stores.
TEST_F(AccountE2e, EveryAccountCommandAnswersThroughTheHarness) {
  script_sign_in_flow();
  gateway_.on("GET", "/v1/account/status",
              ScriptedResponse::json(200, fmt::format(R"({{"usage":{},"createdAt":7}})", kUsage)));
  gateway_.on("GET", "/api/auth/get-session",
              ScriptedResponse::json(200, R"({"user":{"email":"ada@example.com","name":"Ada"}})"));
  gateway_.on("GET", "/v1/auth/providers",
              ScriptedResponse::json(
                  200, R"({"apple":false,"google":true,"magicLink":true,"password":true})"));
  gateway_.on("POST", "/api/auth/sign-in/social",
              ScriptedResponse::json(200, R"({"url":"https://accounts.example/o/google"})"));
  for (const char* path : {"/api/auth/sign-in/magic-link", "/api/auth/send-verification-email",
                           "/api/auth/request-password-reset", "/api/auth/sign-out"}) {
    gateway_.on("POST", path, ScriptedResponse::json(200, "{}"));
  }
  gateway_.on("POST", "/api/auth/sign-up/email", ScriptedResponse::json(200, R"({"user":{}})"));
  start_with_gateway();

  // Answered from local state with nothing stored; no request reaches the gateway.
  EXPECT_EQ(harness().call("auth_bootstrap").value, kSignedOut);
  // Argument checks fail before any request; the zero request count below relies on both of these
  // calls.
  EXPECT_EQ(harness().call("auth_sign_in", {{"email", "ada@example.com"}}).error(),
            "invalid args `password` for command `auth_sign_in`: command auth_sign_in missing "
            "required key password");
  EXPECT_EQ(
      harness()
          .call("auth_sign_up", {{"name", "Ada"}, {"email", nullptr}, {"password", kPassword}})
          .error(),
      "invalid args `email` for command `auth_sign_up`: invalid type: null, expected a "
      "string");
  EXPECT_EQ(gateway_.request_count(), 0u);

  const Answer signed_in =
      harness().call("auth_sign_in", {{"email", "ada@example.com"}, {"password", kPassword}});
  ASSERT_TRUE(signed_in.ok) << signed_in.error();
  EXPECT_EQ(signed_in.value, kRegistered);
  // The AI service reads the same secret store: the new API token counts at once.
  EXPECT_TRUE(harness().call("app_status").value["ai_configured"].get<bool>());

  // The gateway's session user has no verification flag, so it reads false. createdAt 7 comes from
  // account status and replaces the 1700000000000 given at sign-in.
  const Answer current = harness().call("auth_current_account");
  ASSERT_TRUE(current.ok) << current.error();
  EXPECT_EQ(current.value["email"], "ada@example.com");
  EXPECT_EQ(current.value["emailVerified"], false);
  EXPECT_EQ(current.value["createdAt"], 7);

  // The keys come back in a fixed order, not in the order the gateway sent them.
  EXPECT_EQ(to_json_text(harness().call("auth_providers").value),
            R"({"password":true,"magicLink":true,"google":true,"apple":false})");

  for (const char* command :
       {"auth_request_magic_link", "auth_send_verification_email", "auth_request_password_reset"}) {
    const Answer answer = harness().call(command, {{"email", "ada@example.com"}});
    ASSERT_TRUE(answer.ok) << command << ": " << answer.error();
    EXPECT_TRUE(answer.value.is_null()) << command;
  }
  // Only the first recorded request is checked; it must carry the session token stored at sign-in
  // as a bearer.
  EXPECT_EQ(
      gateway_.requests_to("POST", "/api/auth/send-verification-email")[0].header("authorization"),
      std::string("Bearer ") + kSessionToken);

  // Sent without waiting for the answer, because the harness writes an "opened" line for the URL
  // it would hand to the browser. The provider name, padded with spaces and in another case, is
  // still accepted.
  const int social = harness().send("auth_start_social_login", {{"provider", " Google "}});
  const auto opened = harness().wait_answer(social);
  ASSERT_TRUE(opened && opened->ok) << (opened ? opened->error() : "no answer");
  EXPECT_TRUE(opened->value.is_null());
  const auto lines = harness().lines();
  const auto opened_line = std::find_if(
      lines.begin(), lines.end(), [](const OrderedJson& line) { return line.contains("opened"); });
  ASSERT_NE(opened_line, lines.end());
  EXPECT_EQ((*opened_line)["opened"], "https://accounts.example/o/google");

  // A sign-up whose gateway answer sets no session header leaves the user pending, with no
  // account.
  const Answer pending = harness().call(
      "auth_sign_up", {{"name", "Bob"}, {"email", "bob@example.com"}, {"password", kPassword}});
  EXPECT_EQ(to_json_text(pending.value), R"({"status":"pending_verification","account":null})");

  // Sign-out still sends the session as a bearer before clearing it. Without the API token, the AI
  // is reported as not configured again.
  EXPECT_EQ(harness().call("auth_sign_out").value, kSignedOut);
  EXPECT_EQ(gateway_.requests_to("POST", "/api/auth/sign-out")[0].header("authorization"),
            std::string("Bearer ") + kSessionToken);
  EXPECT_EQ(harness().call("auth_bootstrap").value, kSignedOut);
  EXPECT_FALSE(harness().call("app_status").value["ai_configured"].get<bool>());

  const OrderedJson keychain = keychain_after_finish();
  EXPECT_EQ(to_json_text(keychain),
            R"({"apiToken":null,"sessionToken":null,"accountSnapshot":null})");
  // Secrets travel only in requests and in the harness's own keychain line.
  for (const auto& line : harness().lines()) {
    if (line.contains("keychain")) continue;
    const std::string text = to_json_text(line);
    for (const char* secret : {kPassword, kSessionToken, kNewApiToken}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
}

// Nothing is scripted for the sign-in path, so only the refusals are exercised.
TEST_F(AccountE2e, SocialSignInOpensOnlyWebAddresses) {
  start_with_gateway();
  // Each scheme that is not a web address, and the empty string, is refused with the URL quoted in
  // the message.
  for (const std::string url :
       {"file:///etc/passwd", "javascript:alert(1)", "", "/usr/bin/xterm"}) {
    gateway_.on("POST", "/api/auth/sign-in/social",
                ScriptedResponse::json(200, OrderedJson{{"url", url}}.dump()));
    EXPECT_EQ(
        harness().call("auth_start_social_login", {{"provider", "apple"}}).error(),
        fmt::format("Could not open the browser for sign-in: Not allowed to open url {}.", url));
  }
  EXPECT_EQ(harness().call("auth_start_social_login", {{"provider", "github"}}).error(),
            "Unsupported sign-in provider.");
  EXPECT_EQ(harness().call("auth_start_social_login").error(),
            "invalid args `provider` for command `auth_start_social_login`: command "
            "auth_start_social_login missing required key provider");
  // None of the refused calls may have written an "opened" line.
  for (const auto& line : harness().lines()) EXPECT_FALSE(line.contains("opened"));
}

TEST_F(AccountE2e, DeepLinkAfterASocialSignInCompletesItAndFillsTheKeychain) {
  script_sign_in_flow();
  start_with_gateway();
  start_social_sign_in();
  // Ignored whole: not an array, not all URLs, or no token in them.
  harness().send_line(R"({"id":11,"deepLinkPayload":"quorin://auth/callback?token=raw"})");
  harness().send_line(R"({"id":12,"deepLink":["quorin://auth/callback?token=bad","not a url"]})");
  harness().send_line(
      R"({"id":13,"deepLink":["quorin://auth/callback?token=","quorin://x?token=y"]})");
  // The only delivery accepted. The payload is the JSON text of an array, the scheme is written
  // without slashes, and the token a%2Bb c decodes to "a+b c", as the verify body below shows.
  harness().send_line(R"({"id":14,"deepLinkPayload":"[\"quorin:auth/callback?token=a%2Bb c\"]"})");
  for (int id = 11; id <= 14; ++id) {
    const auto answer = harness().wait_answer(id);
    ASSERT_TRUE(answer && answer->ok && answer->value.is_null()) << id;
  }
  // A single completion: one auth-updated and exactly one verify request.
  const auto updated =
      harness().wait_event("auth-updated", [](const OrderedJson&) { return true; });
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(*updated, kRegistered);
  const auto verify = gateway_.requests_to("POST", "/api/auth/one-time-token/verify");
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(verify[0].body, R"({"token":"a+b c"})");
  EXPECT_TRUE(auth_errors().empty());

  const OrderedJson keychain = keychain_after_finish();
  EXPECT_EQ(keychain["apiToken"], kNewApiToken);
  EXPECT_EQ(keychain["sessionToken"], kSessionToken);
  // The snapshot is stored as JSON text and must parse back to the registered account.
  EXPECT_EQ(parse_ordered_json(keychain["accountSnapshot"].get<std::string>()).value(),
            kRegistered);
}

// Every verify is answered 401, so neither completion can store anything.
TEST_F(AccountE2e, DeepLinkWithTwoTokensStartsTwoCompletions) {
  gateway_.on("POST", "/api/auth/one-time-token/verify",
              ScriptedResponse::json(401, R"({"error":"Token expired"})"));
  gateway_.on("POST", "/api/auth/sign-in/magic-link", ScriptedResponse::json(200, "{}"));
  start_with_gateway();
  // Requesting a magic link arms the harness for callbacks.
  ASSERT_TRUE(harness().call("auth_request_magic_link", {{"email", "ada@example.com"}}).ok);
  // The second link has an upper-case scheme and another query key before the token, and its token
  // is still taken, so the single delivery starts two verifies.
  harness().send_line(
      R"({"id":11,"deepLink":["quorin://auth/callback?token=one","QUORIN://auth/callback?x&token=two"]})");
  ASSERT_TRUE(harness().wait_answer(11).has_value());
  // Nothing but the two answers and the two events is written.
  ASSERT_TRUE(harness().wait_lines(3));
  // One error per token. Their order is not fixed, so the request bodies below are sorted before
  // comparison.
  EXPECT_EQ(auth_errors(), (std::vector<std::string>{"Quorin returned 401: Token expired",
                                                     "Quorin returned 401: Token expired"}));
  std::vector<std::string> bodies;
  for (const auto& request : gateway_.requests_to("POST", "/api/auth/one-time-token/verify")) {
    bodies.push_back(request.body);
  }
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"token":"one"})", R"({"token":"two"})"}));
  EXPECT_EQ(to_json_text(keychain_after_finish()),
            R"({"apiToken":null,"sessionToken":null,"accountSnapshot":null})");
}

// The auth-error text for a callback that arrives while no sign-in is waiting.
constexpr char kUnrequested[] =
    "This sign-in link was not requested from this device. Please ask for a new one here.";

// Starts already signed in, with tokens and a snapshot given as options and no sign-in requested.
TEST_F(AccountE2e, CallbacksNobodyAskedForLeaveTheSignedInAccountAlone) {
  const std::string snapshot = to_json_text(kRegistered);
  // Whoever sends the link would get this account in place of the user's.
  gateway_.on("POST", "/api/auth/one-time-token/verify",
              ScriptedResponse::json(200, "{}").with_header("set-auth-token", "attacker-session"));
  gateway_.on("POST", "/v1/devices", ScriptedResponse::json(200, device_body()));
  start_with_gateway({"--api-token", "quorin_e2e_stored_token_0123456789", "--session-token",
                      kSessionToken, "--account-snapshot", snapshot});

  harness().send_line(R"({"id":11,"deepLink":["quorin://auth/callback?token=ATTACKER"]})");
  // Builds the JSON text of an array of 5000 links, t0 to t4999, with a comma before every entry
  // except the first.
  std::string many = "[";
  for (int i = 0; i < 5000; ++i) {
    many += fmt::format(R"({}"quorin://auth/callback?token=t{}")", i == 0 ? "" : ",", i);
  }
  many += "]";
  harness().send_line(OrderedJson{{"id", 12}, {"deepLinkPayload", many}}.dump());
  ASSERT_TRUE(harness().wait_answer(11).has_value());
  ASSERT_TRUE(harness().wait_answer(12).has_value());
  // The refusal is made while the delivery is read: once per delivery, and before its answer.
  EXPECT_EQ(auth_errors(), (std::vector<std::string>{kUnrequested, kUnrequested}));
  EXPECT_EQ(gateway_.request_count(), 0u);

  const OrderedJson keychain = keychain_after_finish();
  EXPECT_EQ(keychain["apiToken"], "quorin_e2e_stored_token_0123456789");
  EXPECT_EQ(keychain["sessionToken"], kSessionToken);
  EXPECT_EQ(keychain["accountSnapshot"], snapshot);
  // Checked again after finish, so no verify was sent late either.
  EXPECT_EQ(gateway_.request_count(), 0u);
}

// A completed sign-in uses up its arming: the next callback with a new token is refused without a
// request.
TEST_F(AccountE2e, ACallbackAfterTheSignInCompletedIsRefused) {
  script_sign_in_flow();
  start_with_gateway();
  start_social_sign_in();
  harness().send_line(R"({"id":11,"deepLink":["quorin://auth/callback?token=first"]})");
  ASSERT_TRUE(harness().wait_event("auth-updated", [](const OrderedJson&) { return true; }));
  harness().send_line(R"({"id":12,"deepLink":["quorin://auth/callback?token=second"]})");
  ASSERT_TRUE(harness().wait_answer(12).has_value());
  EXPECT_EQ(auth_errors(), std::vector<std::string>{kUnrequested});
  const auto verify = gateway_.requests_to("POST", "/api/auth/one-time-token/verify");
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(verify[0].body, R"({"token":"first"})");

  // A new sign-in asked for lets the next callback through again.
  start_social_sign_in();
  harness().send_line(R"({"id":13,"deepLink":["quorin://auth/callback?token=third"]})");
  ASSERT_TRUE(wait_for_events("auth-updated", 2));
  EXPECT_EQ(auth_errors(), std::vector<std::string>{kUnrequested});
  EXPECT_EQ(gateway_.requests_to("POST", "/api/auth/one-time-token/verify").size(), 2u);
}

// Unlike the new token in the previous test, the token that just completed is passed to the
// gateway again, and the gateway's refusal becomes the auth-error.
TEST_F(AccountE2e, TheSameLinkOpenedAgainAfterItsSignInIsTheGatewaysToJudge) {
  script_sign_in_flow();
  start_with_gateway();
  start_social_sign_in();
  harness().send_line(R"({"id":11,"deepLink":["quorin://auth/callback?token=once"]})");
  ASSERT_TRUE(harness().wait_event("auth-updated", [](const OrderedJson&) { return true; }));
  // The gateway takes a one-time token once.
  gateway_.on("POST", "/api/auth/one-time-token/verify",
              ScriptedResponse::json(401, R"({"error":"Token already used"})"));
  harness().send_line(R"({"id":12,"deepLink":["quorin://auth/callback?token=once"]})");
  ASSERT_TRUE(wait_for_events("auth-error", 1));
  EXPECT_EQ(auth_errors(), std::vector<std::string>{"Quorin returned 401: Token already used"});
  const auto verify = gateway_.requests_to("POST", "/api/auth/one-time-token/verify");
  ASSERT_EQ(verify.size(), 2u);
  EXPECT_EQ(verify[1].body, R"({"token":"once"})");
  // The account of the first completion stays.
  EXPECT_EQ(keychain_after_finish()["sessionToken"], kSessionToken);
}

// The magic-link request outlives a restart: a link opened by a fresh run within the hour
// completes.
TEST_F(AccountE2e, AMagicLinkAskedForBeforeARestartSignsInWithinItsHour) {
  script_sign_in_flow();
  gateway_.on("POST", "/api/auth/sign-in/magic-link", ScriptedResponse::json(200, "{}"));
  // Each request ends its run, so the callback always goes to a new process.
  const auto request_link = [&] {
    const Answer requested = harness().call("auth_request_magic_link", {{"email", "a@b"}});
    ASSERT_TRUE(requested.ok) << requested.error();
    ASSERT_EQ(harness().finish(), 0);
  };
  const auto verify_count = [&] {
    return gateway_.requests_to("POST", "/api/auth/one-time-token/verify").size();
  };

  // Asked for, then the program ends; the link starts it again.
  start_with_gateway();
  request_link();
  start_with_gateway();
  harness().send_line(R"({"id":11,"deepLink":["quorin://auth/callback?token=emailed"]})");
  const auto updated =
      harness().wait_event("auth-updated", [](const OrderedJson&) { return true; });
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(*updated, kRegistered);
  EXPECT_EQ(verify_count(), 1u);
  EXPECT_TRUE(auth_errors().empty());
  ASSERT_EQ(harness().finish(), 0);

  // Opened 61 minutes after it was asked for, or by a clock set back before the request: refused.
  for (const char* minutes : {"61", "-5"}) {
    SCOPED_TRACE(minutes);
    start_with_gateway();
    request_link();
    start_with_gateway({"--clock-offset-minutes", minutes});
    harness().send_line(R"({"id":11,"deepLink":["quorin://auth/callback?token=stale"]})");
    ASSERT_TRUE(harness().wait_answer(11).has_value());
    EXPECT_EQ(auth_errors(), std::vector<std::string>{kUnrequested});
    EXPECT_EQ(verify_count(), 1u);
  }
}

TEST_F(AccountE2e, BootstrapWithoutNetworkUsesTheStoredSnapshotOrTheOfflineState) {
  const std::string snapshot =
      R"({"signedIn":true,"email":"snap@example.com","name":null,"emailVerified":false,)"
      R"("usage":null,"createdAt":5})";
  start({"--gateway", "http://127.0.0.1:1", "--api-token", "quorin_e2e_stored_token_0123456789",
         "--account-snapshot", snapshot});
  // The stored snapshot is returned as it was given, and the API token survives the failed
  // refresh.
  EXPECT_EQ(to_json_text(harness().call("auth_bootstrap").value), snapshot);
  EXPECT_EQ(keychain_after_finish()["apiToken"], "quorin_e2e_stored_token_0123456789");

  // With only a session token and no snapshot, the answer is signed in with emailVerified true and
  // every other field null.
  start({"--gateway", "http://127.0.0.1:1", "--session-token", kSessionToken});
  EXPECT_EQ(to_json_text(harness().call("auth_bootstrap").value),
            R"({"signedIn":true,"email":null,"name":null,"emailVerified":true,"usage":null,)"
            R"("createdAt":null})");

  start({"--gateway", "http://127.0.0.1:1", "--api-token", "quorin_e2e_stored_token_0123456789",
         "--account-snapshot", "not json"});
  // A snapshot that is not JSON is an error, not a signed-out answer.
  EXPECT_TRUE(
      harness().call("auth_bootstrap").error().starts_with("Could not parse account snapshot: "));
}

TEST_F(AccountE2e, ASlowSignInHoldsUpNothingElse) {
  // This request never gets an answer, so the sign-in stays in flight for the rest of the test.
  gateway_.on("POST", "/api/auth/sign-in/email", ScriptedResponse::never_answer());
  start_with_gateway();
  const int slow = harness().send("auth_sign_in", {{"email", "a@b"}, {"password", kPassword}});
  // Waiting until the gateway has seen the request ensures the calls below run while the sign-in
  // is in flight.
  ASSERT_TRUE(gateway_.wait_for_requests(1, kPatience));
  const Answer status = harness().call("app_status");
  EXPECT_TRUE(status.ok);
  // Two quick calls of the same command are two independent answers.
  const int first = harness().send("auth_bootstrap");
  const int second = harness().send("auth_bootstrap");
  for (const int id : {first, second}) {
    const auto answer = harness().wait_answer(id);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value, kSignedOut);
  }
  // A zero wait checks that the sign-in is still unanswered after the other three calls returned.
  EXPECT_FALSE(harness().wait_answer(slow, 0ms).has_value());
}

}  // namespace
}  // namespace quorin::e2e
