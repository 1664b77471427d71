// Password sign-in, sign-up, sign-out and the sign-in completion of a deep link, through the
// fake gateway.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "auth/auth_test_fixture.h"
#include "auth/sign_in_completion.h"
#include "auth/sign_in_start_file.h"
#include "core/file_read.h"
#include "shell/headless_event_sink.h"
#include "support/temp_dir.h"

namespace quorin::auth_test {
namespace {

using namespace std::chrono_literals;

// A distinctive password, so the tests can search error texts for it.
constexpr char kPassword[] = "correct horse battery";

// The helpers script the two e-mail endpoints and device registration. keychain_untouched is true
// only when the session, API token and snapshot entries are all absent.
class SignIn : public AuthTest {
 protected:
  void script_sign_in(ScriptedResponse response) {
    gateway.on("POST", "/api/auth/sign-in/email", std::move(response));
  }
  void script_sign_up(ScriptedResponse response) {
    gateway.on("POST", "/api/auth/sign-up/email", std::move(response));
  }
  void script_device() {
    gateway.on("POST", "/v1/devices", ScriptedResponse::json(200, device_body()));
  }
  // A 200 answer whose set-auth-token header carries the session. Sign-in, sign-up and token
  // verification take the session from this header.
  static ScriptedResponse with_session(std::string value) {
    return ScriptedResponse::json(200, R"({"ok":true})")
        .with_header("set-auth-token", std::move(value));
  }
  bool keychain_untouched() const {
    return !raw(quorin_session_entry()) && !raw(quorin_token_entry()) &&
           !raw(quorin_account_snapshot_entry());
  }
};

// The e-mail and the empty password are sent as given. Only the header value is trimmed, and the
// registration that follows uses the trimmed session as its bearer token.
TEST_F(SignIn, SendsTheTextsAsGivenStoresTheSessionAndRegisters) {
  script_sign_in(with_session("  fresh-session  "));
  script_device();
  auto state = service.sign_in(" ada@example.com ", "");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, kRegistered);

  const auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/auth/sign-in/email");
  EXPECT_EQ(requests[0].body,
            fmt::format(R"({{"callbackURL":"{}","email":" ada@example.com ","password":""}})",
                        url("/auth/desktop-callback")));
  EXPECT_FALSE(requests[0].has_header("authorization"));
  EXPECT_EQ(requests[1].path, "/v1/devices");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer fresh-session");

  // After a successful registration the keychain holds the session, the new API token and the
  // registered account as its snapshot.
  EXPECT_EQ(raw(quorin_session_entry()), "fresh-session");
  EXPECT_EQ(raw(quorin_token_entry()), kNewApiToken);
  EXPECT_EQ(raw(quorin_account_snapshot_entry()), to_json_text(kRegistered.to_json()));
}

// Spaces and tabs at either end of the value are trimmed. Vertical tab, form feed, other control
// bytes, DEL and non-ASCII bytes reject the value, even at the ends. Of several headers, the first
// one counts. A value that is blank after trimming, or a missing header, means no session.
TEST_F(SignIn, SessionHeaderRules) {
  struct Case {
    std::vector<std::string> values;
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases = {
      {{" tok "}, "tok"},         {{"\ttok\t"}, "tok"},           {{" \t to k\t "}, "to k"},
      {{"tok\v"}, std::nullopt},  {{"\vtok\f"}, std::nullopt},    {{"\ftok"}, std::nullopt},
      {{"t\x01k"}, std::nullopt}, {{"first", "second"}, "first"}, {{"t\xC3\xA9k"}, std::nullopt},
      {{"t\x7Fk"}, std::nullopt}, {{" \t "}, std::nullopt},       {{}, std::nullopt},
  };
  script_device();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values.empty() ? "(none)" : c.values[0]);
    // The session entry is removed and a new store and service are made for each case, so each
    // case starts with no stored session.
    keychain->remove_raw(quorin_session_entry());
    SecretStore fresh(keychain);
    AuthService signing(gateway.base_url(), fresh);
    ScriptedResponse response = ScriptedResponse::json(200, "{}");
    // Every value becomes its own header, so the case with two values sends two set-auth-token
    // headers.
    for (const auto& value : c.values) response.headers.emplace_back("set-auth-token", value);
    script_sign_in(response);
    script_sign_up(response);

    auto signed_in = signing.sign_in("a@b", kPassword);
    auto signed_up = signing.sign_up("Ada", "a@b", kPassword);
    // Without a session, sign-in fails. Sign-up succeeds as pending_verification with a null
    // account, and nothing is stored.
    if (c.stored) {
      EXPECT_TRUE(signed_in) << signed_in.error();
      ASSERT_TRUE(signed_up) << signed_up.error();
      EXPECT_EQ(signed_up->status, "signed_in");
      EXPECT_EQ(raw(quorin_session_entry()), c.stored);
    } else {
      EXPECT_EQ(signed_in.error(), "Sign-in did not return a session. Please try again.");
      ASSERT_TRUE(signed_up) << signed_up.error();
      EXPECT_EQ(to_json_text(signed_up->to_json()),
                R"({"status":"pending_verification","account":null})");
      EXPECT_FALSE(raw(quorin_session_entry()).has_value());
    }
  }
}

// Each case fails before any credential is written, even when a session header is present. Sign-in
// and sign-up share the status messages, but each names its own response when reading fails.
TEST_F(SignIn, FailuresBeforeTheSessionLeaveTheKeychainAlone) {
  struct Case {
    ScriptedResponse response;
    std::string sign_in_message;  // a prefix
    std::string sign_up_message;
  };
  const std::vector<Case> cases = {
      {ScriptedResponse::json(401, R"({"error":"Invalid password"})")
           .with_header("set-auth-token", "tok"),
       "Quorin returned 401: Invalid password", "Quorin returned 401: Invalid password"},
      {ScriptedResponse::close_mid_body(200, R"({"user":{"email":"a@b","name":"x"}})")
           .with_header("set-auth-token", "tok"),
       "Could not read sign-in response: ", "Could not read sign-up response: "},
      {ScriptedResponse::json(422, "<html>oops</html>"), "Quorin returned 422.",
       "Quorin returned 422."},
  };
  for (const auto& c : cases) {
    script_sign_in(c.response);
    script_sign_up(c.response);
    auto signed_in = service.sign_in("a@b", kPassword);
    auto signed_up = service.sign_up("Ada", "a@b", kPassword);
    ASSERT_FALSE(signed_in);
    ASSERT_FALSE(signed_up);
    EXPECT_TRUE(signed_in.error().starts_with(c.sign_in_message)) << signed_in.error();
    EXPECT_TRUE(signed_up.error().starts_with(c.sign_up_message)) << signed_up.error();
    EXPECT_TRUE(keychain_untouched());
  }
  // A request with no answer gets its own prefix, and no case ever reaches device registration.
  EXPECT_TRUE(offline.sign_in("a@b", kPassword).error().starts_with("Sign-in request failed: "));
  EXPECT_TRUE(
      offline.sign_up("Ada", "a@b", kPassword).error().starts_with("Sign-up request failed: "));
  EXPECT_TRUE(gateway.requests_to("POST", "/v1/devices").empty());
}

// The error text must contain neither the password that was sent nor the session header of the
// failed answer.
TEST_F(SignIn, NoMessageCarriesThePasswordOrTheSession) {
  script_sign_in(ScriptedResponse::json(400, "not json").with_header("set-auth-token", "s3cr3t"));
  const std::string message = service.sign_in("a@b", kPassword).error();
  EXPECT_EQ(message.find(kPassword), std::string::npos);
  EXPECT_EQ(message.find("s3cr3t"), std::string::npos);
}

// A sign-up answered with a session stores it, registers the device and returns signed_in with the
// registered account.
TEST_F(SignIn, SignUpSignedInStoresEverythingAndAnswersTheAccount) {
  script_sign_up(with_session("new-session"));
  script_device();
  auto result = service.sign_up("Ada", "ada@example.com", kPassword);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(to_json_text(result->to_json()), fmt::format(R"({{"status":"signed_in","account":{}}})",
                                                         to_json_text(kRegistered.to_json())));
  const auto sign_up = gateway.requests_to("POST", "/api/auth/sign-up/email");
  ASSERT_EQ(sign_up.size(), 1u);
  EXPECT_EQ(sign_up[0].body,
            fmt::format(R"({{"callbackURL":"{}","email":"ada@example.com","name":"Ada",)"
                        R"("password":"{}"}})",
                        url("/auth/desktop-callback"), kPassword));
  EXPECT_EQ(raw(quorin_session_entry()), "new-session");
  EXPECT_EQ(raw(quorin_token_entry()), kNewApiToken);
  // Stored twice: by the registration and once more by the sign-up.
  EXPECT_EQ(keychain->call_count(Op::kWrite), 4);
}

// Registration fails after the session has been stored. Its error is returned, the session stays
// in the keychain, and no API token is written.
TEST_F(SignIn, RegistrationFailureKeepsTheNewSession) {
  gateway.on("POST", "/v1/devices", ScriptedResponse::json(500, R"({"message":"Down"})"));
  script_sign_in(with_session("kept-session"));
  script_sign_up(with_session("kept-session"));
  EXPECT_EQ(service.sign_in("a@b", kPassword).error(), "Quorin returned 500: Down");
  EXPECT_EQ(service.sign_up("Ada", "a@b", kPassword).error(), "Quorin returned 500: Down");
  EXPECT_EQ(raw(quorin_session_entry()), "kept-session");
  EXPECT_FALSE(raw(quorin_token_entry()).has_value());
}

// A session that cannot be written stops the flow before registration, and the keychain's own
// message follows a fixed prefix.
TEST_F(SignIn, SessionThatCannotBeStoredEndsTheSignIn) {
  script_sign_in(with_session("s"));
  keychain->fail_operation(Op::kWrite, "quorin_session_token", "locked");
  EXPECT_EQ(service.sign_in("a@b", kPassword).error(),
            "Could not store Quorin session securely: locked");
  EXPECT_TRUE(gateway.requests_to("POST", "/v1/devices").empty());
}

// The stored session is sent as the bearer with an empty body. All three entries are then cleared,
// even though the gateway answers 500.
TEST_F(SignIn, SignOutTellsTheGatewayThenRemovesEverything) {
  store_api_token();
  store_session();
  store_snapshot();
  gateway.on("POST", "/api/auth/sign-out", ScriptedResponse::json(500, "{}"));
  EXPECT_EQ(service.sign_out().value(), AccountState::signed_out());
  const auto requests = gateway.requests_to("POST", "/api/auth/sign-out");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + kSession);
  EXPECT_TRUE(requests[0].body.empty());
  EXPECT_TRUE(keychain_untouched());
}

// The sign-out result depends only on the answer's head. A stalled body must not hold the call
// until its time-out.
TEST_F(SignIn, SignOutDoesNotWaitForTheAnswersBody) {
  store_session();
  gateway.on("POST", "/api/auth/sign-out",
             ScriptedResponse::stall_mid_body(200, std::string(4096, 'x')));
  // Returns while the gateway still holds the body back, long before the 8-second time-out.
  auto signed_out = std::async(std::launch::async, [this] { return service.sign_out(); });
  ASSERT_EQ(signed_out.wait_for(kWellBeforeTheTimeOut), std::future_status::ready);
  EXPECT_EQ(signed_out.get().value(), AccountState::signed_out());
  EXPECT_EQ(gateway.request_count(), 1u);
  EXPECT_TRUE(keychain_untouched());
}

// Three sign-outs that still succeed. With no session, no request is made. With another base URL,
// the entries are still cleared. With a session read that fails, the request is skipped.
TEST_F(SignIn, SignOutWithoutSessionOrNetwork) {
  store_api_token();
  store_snapshot();
  EXPECT_EQ(service.sign_out().value(), AccountState::signed_out());
  EXPECT_EQ(gateway.request_count(), 0u);
  EXPECT_TRUE(keychain_untouched());

  store_api_token();
  store_session();
  SecretStore fresh(keychain);
  // This service has its own base URL, so this sign-out does not appear in the fake gateway's
  // request count.
  EXPECT_EQ(AuthService("http://127.0.0.1:1", fresh).sign_out().value(),
            AccountState::signed_out());
  EXPECT_TRUE(keychain_untouched());

  keychain->fail_operation(Op::kRead, "quorin_session_token", "denied");
  store_api_token();
  SecretStore unreadable(keychain);
  EXPECT_TRUE(AuthService(gateway.base_url(), unreadable).sign_out());
  EXPECT_EQ(gateway.request_count(), 0u);
}

// A session that cannot be deleted is reported as an error. By then the API token is already gone,
// and the session entry stays.
TEST_F(SignIn, SignOutReportsACredentialThatCannotBeRemoved) {
  store_api_token();
  store_session();
  keychain->fail_operation(Op::kDelete, "quorin_session_token", "busy");
  EXPECT_EQ(service.sign_out().error(), "Could not remove Quorin session: busy");
  EXPECT_FALSE(raw(quorin_token_entry()).has_value());
  EXPECT_EQ(raw(quorin_session_entry()), kSession);
}

// complete runs the task body on the test thread and expects exactly one new event. The AppHandle
// records emitted events in a HeadlessEventSink that the tests read and wait on.
class SignInCompletion : public AuthTest {
 protected:
  void script_verify(ScriptedResponse response) {
    gateway.on("POST", "/api/auth/one-time-token/verify", std::move(response));
  }
  // Runs the task's body and answers the one event it emitted.
  RecordedEvent complete(const AuthService& with, const std::string& token = "one-time") {
    const size_t before = events->events().size();
    run_sign_in_completion(app, with, token);
    const auto recorded = events->events();
    EXPECT_EQ(recorded.size(), before + 1);
    return recorded.back();
  }

  std::shared_ptr<HeadlessEventSink> events = std::make_shared<HeadlessEventSink>();
  AppHandle app{events, std::make_shared<Runtime>(2), PathResolver("test.quorin")};
};

// The verify answer's body is not JSON, yet the completion succeeds, because the session comes
// from the header. The token is sent as given, space and plus included, with no authorization
// header.
TEST_F(SignInCompletion, ExchangesTheTokenRegistersAndSendsTheState) {
  script_verify(ScriptedResponse::json(200, "not even json").with_header("set-auth-token", "sess"));
  gateway.on("POST", "/v1/devices", ScriptedResponse::json(200, device_body()));
  const RecordedEvent event = complete(service, "a b+c");
  EXPECT_EQ(event.name, "auth-updated");
  EXPECT_EQ(event.payload, kRegistered.to_json());

  const auto verify = gateway.requests_to("POST", "/api/auth/one-time-token/verify");
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(verify[0].body, R"({"token":"a b+c"})");
  EXPECT_FALSE(verify[0].has_header("authorization"));
  EXPECT_EQ(raw(quorin_session_entry()), "sess");
  EXPECT_EQ(raw(quorin_token_entry()), kNewApiToken);
  EXPECT_EQ(raw(quorin_account_snapshot_entry()), to_json_text(kRegistered.to_json()));
}

// Every failure becomes exactly one auth-error with a string payload. Only the registration case
// fails after the session has been stored, so only there does the session stay in the keychain.
TEST_F(SignInCompletion, EachFailureIsOneAuthError) {
  struct Case {
    std::string name;
    ScriptedResponse verify;
    ScriptedResponse device;
    std::string message;  // a prefix
    bool session_stored;
  };
  const ScriptedResponse device_ok = ScriptedResponse::json(200, device_body());
  const std::vector<Case> cases = {
      {"unreadable",
       ScriptedResponse::close_mid_body(200, R"({"a":"bcdefgh"})")
           .with_header("set-auth-token", "sess"),
       device_ok, "Could not read sign-in response: ", false},
      {"error status",
       ScriptedResponse::json(401, R"({"error":"Token expired"})")
           .with_header("set-auth-token", "sess"),
       device_ok, "Quorin returned 401: Token expired", false},
      {"no session", ScriptedResponse::json(200, "{}"), device_ok,
       "Sign-in did not return a session. Please try again.", false},
      {"registration", ScriptedResponse::json(200, "{}").with_header("set-auth-token", "sess"),
       ScriptedResponse::json(403, R"({"code":"DEVICE_LIMIT"})"),
       "Quorin returned 403: DEVICE_LIMIT", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store and service for each case, with the session entry removed first, so
    // session_stored reflects this case alone.
    keychain->remove_raw(quorin_session_entry());
    SecretStore fresh(keychain);
    AuthService completing(gateway.base_url(), fresh);
    script_verify(c.verify);
    gateway.on("POST", "/v1/devices", c.device);
    const RecordedEvent event = complete(completing);
    EXPECT_EQ(event.name, "auth-error");
    ASSERT_TRUE(event.payload.is_string());
    EXPECT_TRUE(event.payload.get<std::string>().starts_with(c.message)) << event.payload;
    EXPECT_EQ(raw(quorin_session_entry()).has_value(), c.session_stored);
  }

  // The offline service's failure is wrapped in the generic "Could not complete sign-in" prefix.
  const RecordedEvent refused = complete(offline);
  EXPECT_EQ(refused.name, "auth-error");
  EXPECT_TRUE(refused.payload.get<std::string>().starts_with("Could not complete sign-in: "));
}

// A failed keychain write becomes the whole event payload. The second case first clears the
// session failure (nullopt), then fails the snapshot write instead.
TEST_F(SignInCompletion, StoreFailuresAreReported) {
  script_verify(ScriptedResponse::json(200, "{}").with_header("set-auth-token", "sess"));
  gateway.on("POST", "/v1/devices", ScriptedResponse::json(200, device_body()));
  keychain->fail_operation(Op::kWrite, "quorin_session_token", "locked");
  EXPECT_EQ(complete(service).payload, "Could not store Quorin session securely: locked");
  keychain->fail_operation(Op::kWrite, "quorin_session_token", std::nullopt);
  keychain->fail_operation(Op::kWrite, "quorin_account_snapshot", "full");
  EXPECT_EQ(complete(service).payload, "Could not store account snapshot securely: full");
}

// Both starts use the same token, and both tasks verify. start_sign_in_completion never consults
// the pending sign-in; only start_sign_in_completions does.
TEST_F(SignInCompletion, StartedTasksRunDetachedAndEachSendsItsEvent) {
  script_verify(ScriptedResponse::json(200, "{}").with_header("set-auth-token", "sess"));
  gateway.on("POST", "/v1/devices", ScriptedResponse::json(200, device_body()));
  start_sign_in_completion(app, service, "one");
  start_sign_in_completion(app, service, "one");
  EXPECT_TRUE(events->wait_until(
      [](const std::vector<RecordedEvent>& recorded) { return recorded.size() >= 2; }, 30s));
  for (const auto& event : events->events()) EXPECT_EQ(event.name, "auth-updated");
  EXPECT_EQ(gateway.requests_to("POST", "/api/auth/one-time-token/verify").size(), 2u);
}

// No sign-in has begun, so every token of the three-token delivery is refused, with one error
// emitted on the calling thread. The empty delivery emits nothing. No request is sent, and the
// stored credentials stay as they were.
TEST_F(SignInCompletion, CallbacksThatWereNotAskedForChangeNothing) {
  store_api_token();
  store_session();
  store_snapshot();
  script_verify(ScriptedResponse::json(200, "{}").with_header("set-auth-token", "attacker"));
  gateway.on("POST", "/v1/devices",
             ScriptedResponse::json(200, device_body("quorin_attacker_device_token_012345")));

  start_sign_in_completions(app, service, {"one", "two", "three"});
  start_sign_in_completions(app, service, {});
  // One error for the delivery, emitted before the call returns; no task, no request.
  ASSERT_EQ(events->events().size(), 1u);
  EXPECT_EQ(events->events()[0].name, "auth-error");
  EXPECT_EQ(events->events()[0].payload, kUnrequestedSignInLink);
  EXPECT_EQ(gateway.request_count(), 0u);
  EXPECT_EQ(raw(quorin_session_entry()), kSession);
  EXPECT_EQ(raw(quorin_token_entry()), kApiToken);
  EXPECT_EQ(raw(quorin_account_snapshot_entry()), to_json_text(kSnapshot.to_json()));

  // Asked for: every token starts its task, and the completed sign-in ends the wait.
  service.pending_sign_in().begin();
  // While the wait is pending, both tokens are admitted when the delivery is filtered, so both
  // verify. Completing the sign-in ends the wait, and the later delivery of "three" is refused
  // without a request.
  start_sign_in_completions(app, service, {"one", "two"});
  EXPECT_TRUE(events->wait_until(
      [](const std::vector<RecordedEvent>& recorded) { return recorded.size() >= 3; }, 30s));
  EXPECT_EQ(gateway.requests_to("POST", "/api/auth/one-time-token/verify").size(), 2u);
  EXPECT_FALSE(service.pending_sign_in().is_pending());
  start_sign_in_completions(app, service, {"three"});
  EXPECT_EQ(events->events().back().payload, kUnrequestedSignInLink);
  EXPECT_EQ(gateway.requests_to("POST", "/api/auth/one-time-token/verify").size(), 2u);

  // A second click on a link that completed: its token starts its task again, and the gateway
  // decides; a new token beside it is refused, once for the delivery.
  const size_t before = events->events().size();
  // "four" was never completed, so it is refused, with one error for the delivery. "one" completed
  // within the hour, so its task runs and makes a third verify request with its token.
  start_sign_in_completions(app, service, {"four", "one"});
  ASSERT_EQ(events->events().size(), before + 1);
  EXPECT_EQ(events->events().back().payload, kUnrequestedSignInLink);
  EXPECT_TRUE(events->wait_until(
      [&](const std::vector<RecordedEvent>& recorded) { return recorded.size() >= before + 2; },
      30s));
  EXPECT_EQ(events->events().back().name, "auth-updated");
  const auto verify = gateway.requests_to("POST", "/api/auth/one-time-token/verify");
  ASSERT_EQ(verify.size(), 3u);
  EXPECT_EQ(verify[2].body, R"({"token":"one"})");
}

class PendingSignIns : public SignIn {};

// Each case runs one flow on a new service and checks whether it begins the wait. A magic link or
// verification e-mail the gateway accepted begins it, and so does a sign-in or sign-up answered
// without a session. Refusals, a password reset and answers with a session do not.
TEST_F(PendingSignIns, FlowsThatEndInACallbackBeginTheWait) {
  struct Case {
    std::string name;
    std::string path;
    ScriptedResponse response;
    std::function<void(const AuthService&)> run;
    bool pending;
  };
  const ScriptedResponse ok = ScriptedResponse::json(200, "{}");
  const ScriptedResponse refused = ScriptedResponse::json(400, R"({"error":"Bad e-mail"})");
  const ScriptedResponse session = with_session("sess");
  auto magic = [](const AuthService& s) { (void)s.request_magic_link("a@b"); };
  auto verify = [](const AuthService& s) { (void)s.send_verification_email("a@b"); };
  auto reset = [](const AuthService& s) { (void)s.request_password_reset("a@b"); };
  auto sign_up = [](const AuthService& s) { (void)s.sign_up("Ada", "a@b", kPassword); };
  auto sign_in = [](const AuthService& s) { (void)s.sign_in("a@b", kPassword); };
  const std::vector<Case> cases = {
      {"magic link sent", "/api/auth/sign-in/magic-link", ok, magic, true},
      {"magic link refused", "/api/auth/sign-in/magic-link", refused, magic, false},
      {"verification sent", "/api/auth/send-verification-email", ok, verify, true},
      {"verification refused", "/api/auth/send-verification-email", refused, verify, false},
      {"password reset", "/api/auth/request-password-reset", ok, reset, false},
      {"sign-up waits for verification", "/api/auth/sign-up/email", ok, sign_up, true},
      {"sign-up signed in", "/api/auth/sign-up/email", session, sign_up, false},
      {"sign-in without session", "/api/auth/sign-in/email", ok, sign_in, true},
      {"sign-in refused", "/api/auth/sign-in/email", refused, sign_in, false},
      {"sign-in signed in", "/api/auth/sign-in/email", session, sign_in, false},
  };
  script_device();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own AuthService, and its pending state is checked right after the one
    // flow runs on it.
    const AuthService fresh(gateway.base_url(), secrets);
    gateway.on("POST", c.path, c.response);
    c.run(fresh);
    EXPECT_EQ(fresh.pending_sign_in().is_pending(), c.pending);
  }
}

// The wait begins at 0 and is still pending at 59 minutes. It begins again at 59, so at 118
// minutes the start is 59 minutes old. At 120 minutes it is 61 minutes old, past the one hour that
// is_pending allows.
TEST_F(PendingSignIns, TheWaitLastsAnHourOrUntilACallbackCompletesTheSignIn) {
  auto clock = std::make_shared<SteppedClock>();
  const AuthService timed(gateway.base_url(), secrets, clock);
  PendingSignIn& pending = timed.pending_sign_in();
  EXPECT_FALSE(pending.is_pending());
  pending.begin();
  clock->advance(std::chrono::minutes(59));
  EXPECT_TRUE(pending.is_pending());
  pending.begin();  // a new start renews the hour
  clock->advance(std::chrono::minutes(59));
  EXPECT_TRUE(pending.is_pending());
  clock->advance(std::chrono::minutes(2));
  EXPECT_FALSE(pending.is_pending());

  // A failed completion keeps waiting; a successful one ends the wait.
  pending.begin();
  gateway.on("POST", "/api/auth/one-time-token/verify",
             ScriptedResponse::json(401, R"({"error":"Token expired"})"));
  // A failed exchange leaves started_ as it was.
  EXPECT_FALSE(timed.complete_callback("old"));
  EXPECT_TRUE(pending.is_pending());
  gateway.on("POST", "/api/auth/one-time-token/verify", with_session("sess"));
  script_device();
  EXPECT_TRUE(timed.complete_callback("new"));
  EXPECT_FALSE(pending.is_pending());
}

// service_on_file gives every service the same start file in a temporary folder and the shared
// stepped clock, so a new service reads what an earlier one wrote. millis formats a time the way
// the file stores it.
class KeptSignInStarts : public PendingSignIns {
 protected:
  std::filesystem::path file() const { return folder / kSignInStartFileName; }
  AuthService service_on_file() const {
    return AuthService(gateway.base_url(), secrets, clock, file());
  }
  static std::string millis(Env::WallClock::time_point at) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
  }
  std::optional<std::string> file_text() const { return read_whole_file(file()); }

  test_support::TempDir folder;
  std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
};

TEST_F(KeptSignInStarts, AStartWithinItsHourOutlivesTheService) {
  {
    const AuthService first = service_on_file();
    first.pending_sign_in().begin();
    // begin writes the env's wall time as decimal milliseconds followed by a line feed.
    EXPECT_EQ(file_text(), millis(clock->wall_now()) + "\n");
  }
  clock->advance(std::chrono::minutes(59));
  // This constructor reads the start from 59 minutes ago and sets its own start to the current
  // clock time minus 59 minutes. Two minutes later that start is 61 minutes old.
  const AuthService second = service_on_file();
  PendingSignIn& pending = second.pending_sign_in();
  EXPECT_TRUE(pending.is_pending());
  // The hour still counts from the start that the file kept.
  clock->advance(std::chrono::minutes(2));
  EXPECT_FALSE(pending.is_pending());

  // A completion removes the file, so the next service does not wait either.
  pending.begin();
  gateway.on("POST", "/api/auth/one-time-token/verify", with_session("sess"));
  script_device();
  ASSERT_TRUE(second.complete_callback("kept"));
  // end removed the file. The folder is then empty, so neither a temporary file nor anything
  // derived from the token was left there.
  EXPECT_FALSE(file_text().has_value());
  EXPECT_FALSE(service_on_file().pending_sign_in().is_pending());
  // Nothing of the token reaches the folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// A start exactly an hour old still counts, because the constructor refuses only ages above the
// window and is_pending accepts equality. A future start, a trailing space, a negative number and
// forty digits all count as none. Forty digits is more than the 32 bytes the reader accepts.
TEST_F(KeptSignInStarts, AnExpiredFutureOrUnreadableStartIsNone) {
  const auto now = clock->wall_now();
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    bool pending;
  };
  const std::vector<Case> cases = {
      {"an hour ago", millis(now - std::chrono::hours(1)) + "\n", true},
      {"without a line feed", millis(now - std::chrono::minutes(5)), true},
      {"61 minutes ago", millis(now - std::chrono::minutes(61)) + "\n", false},
      {"a minute ahead", millis(now + std::chrono::minutes(1)) + "\n", false},
      {"no file", std::nullopt, false},
      {"empty", "", false},
      {"not a number", "yesterday\n", false},
      {"a number and more", millis(now) + " \n", false},
      {"negative", "-5\n", false},
      {"too large", std::string(40, '9'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is removed before each case, so the "no file" case really has none.
    std::filesystem::remove(file());
    if (c.text) std::ofstream(file(), std::ios::binary) << *c.text;
    EXPECT_EQ(service_on_file().pending_sign_in().is_pending(), c.pending);
  }
  // A folder that cannot take the file leaves the wait to the running service.
  const AuthService unkept(gateway.base_url(), secrets, clock, folder / "missing" / "file");
  unkept.pending_sign_in().begin();
  EXPECT_TRUE(unkept.pending_sign_in().is_pending());
}

// Whatever stands at the temporary name is replaced as an entry: a link's target keeps its
// bytes, and a FIFO neither blocks the write nor receives it.
TEST_F(KeptSignInStarts, TheTemporaryFileIsAlwaysANewFileOfOurOwn) {
  const std::filesystem::path temporary = folder / (std::string(kSignInStartFileName) + ".tmp");
  const std::filesystem::path target = folder / "elsewhere";
  const auto started = clock->wall_now();
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  // Each case leaves a different entry at the .tmp name. The exclusive, non-following open fails
  // on it, the entry is unlinked and a new file is created, so no existing entry is written
  // through.
  const std::vector<Case> cases = {
      {"a hard link", [&] { std::filesystem::create_hard_link(target, temporary); }},
      {"a symbolic link", [&] { std::filesystem::create_symlink(target, temporary); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0); }},
      {"a temporary left by a crash", [&] { std::ofstream(temporary) << "12"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file());
    std::filesystem::remove(temporary);
    // The target is rewritten for every case, because the hard link needs an existing file and the
    // symbolic link points at it.
    std::ofstream(target, std::ios::binary) << "keep me";
    c.plant();
    ASSERT_TRUE(write_sign_in_start(file(), started));
    EXPECT_EQ(file_text(), millis(started) + "\n");
    EXPECT_EQ(read_whole_file(target), "keep me");
    // symlink_status examines the entries themselves. The temporary name is gone after the rename,
    // and the start file is a plain file rather than a link.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file())));
  }
}

// With no wait and nothing completed, admits returns false without hashing. After "first"
// completes, the wait is over, but "first" alone stays admitted.
TEST_F(PendingSignIns, ATokenThatCompletedIsAdmittedAgainForAnHour) {
  auto clock = std::make_shared<SteppedClock>();
  const AuthService timed(gateway.base_url(), secrets, clock);
  PendingSignIn& pending = timed.pending_sign_in();
  EXPECT_FALSE(pending.admits("first"));
  pending.begin();
  EXPECT_TRUE(pending.admits("anything"));
  gateway.on("POST", "/api/auth/one-time-token/verify", with_session("sess"));
  script_device();
  ASSERT_TRUE(timed.complete_callback("first"));
  EXPECT_FALSE(pending.is_pending());
  EXPECT_TRUE(pending.admits("first"));
  EXPECT_FALSE(pending.admits("second"));
  // A repeat that completes again renews its hour.
  clock->advance(std::chrono::minutes(50));
  // Completing "first" again at 50 minutes makes end drop its old entry, which has the same
  // digest, and push one dated 50. At 100 minutes that entry is 50 minutes old and admitted. At
  // 111 minutes it is 61 minutes old and refused.
  ASSERT_TRUE(timed.complete_callback("first"));
  clock->advance(std::chrono::minutes(50));
  EXPECT_TRUE(pending.admits("first"));
  clock->advance(std::chrono::minutes(11));
  EXPECT_FALSE(pending.admits("first"));
}

}  // namespace
}  // namespace quorin::auth_test
