// The snapshot, device registration, the account check and every branch of the bootstrap,
// through the fake gateway.

#include "auth/auth_test_fixture.h"

namespace quorin::auth_test {
namespace {

// Each helper scripts the fake gateway's answer for one method and path. The loops below depend on
// a new script applying to the requests that follow it.
class AccountResolution : public AuthTest {
 protected:
  void script_status(ScriptedResponse response) {
    gateway.on("GET", "/v1/account/status", std::move(response));
  }
  void script_session(ScriptedResponse response) {
    gateway.on("GET", "/api/auth/get-session", std::move(response));
  }
  void script_device(ScriptedResponse response) {
    gateway.on("POST", "/v1/devices", std::move(response));
  }
};

// Caching a signed-out state still succeeds, but it leaves the earlier snapshot in place. A
// signed-in state is stored as its to_json text.
TEST_F(AccountResolution, SnapshotOfASignedInStateOnly) {
  store_snapshot();
  ASSERT_TRUE(service.cache_account_snapshot(AccountState::signed_out()));
  EXPECT_EQ(service.restore_cached_account().value(), kSnapshot);

  ASSERT_TRUE(service.cache_account_snapshot(kRegistered));
  EXPECT_EQ(raw(quorin_account_snapshot_entry()), to_json_text(kRegistered.to_json()));
  EXPECT_EQ(service.restore_cached_account().value(), kRegistered);
}

// Nothing stored and a signed-out snapshot both restore as none. Broken text fails with the
// reader's message prefixed, and the entry is left as it is.
TEST_F(AccountResolution, RestoreAnswersNoneForNothingOrSignedOutAndFailsOnBrokenText) {
  EXPECT_EQ(service.restore_cached_account().value(), std::nullopt);

  // Each case reads through a new SecretStore and AuthService over the same keychain.
  SecretStore fresh(keychain);
  AuthService again(gateway.base_url(), fresh);
  store(quorin_account_snapshot_entry(), R"({"signedIn":false,"emailVerified":false})");
  EXPECT_EQ(again.restore_cached_account().value(), std::nullopt);

  SecretStore third(keychain);
  store(quorin_account_snapshot_entry(), R"({"signedIn":true,"extra":1})");
  auto broken = AuthService(gateway.base_url(), third).restore_cached_account();
  EXPECT_EQ(broken.error(), "Could not parse account snapshot: missing field `emailVerified`");
  EXPECT_TRUE(raw(quorin_account_snapshot_entry()).has_value());  // neither removed nor repaired

  SecretStore fourth(keychain);
  // Unknown members such as "x" are ignored, so the two required flags alone restore the offline
  // signed-in state.
  store(quorin_account_snapshot_entry(), R"({"signedIn":true,"emailVerified":true,"x":[]})");
  EXPECT_EQ(AuthService(gateway.base_url(), fourth).restore_cached_account().value(),
            AccountState::offline_signed_in());

  SecretStore fifth(keychain);
  // From here on, reading the snapshot entry fails with "locked", and that text appears in the
  // error.
  keychain->fail_operation(Op::kRead, "quorin_account_snapshot", "locked");
  EXPECT_EQ(AuthService(gateway.base_url(), fifth).restore_cached_account().error(),
            "Could not read account snapshot: locked");
}

TEST_F(AccountResolution, DescriptorNamesThisPlatform) {
  const DeviceDescriptor device = device_descriptor();
  // The expectation holds on a linux build only, and the label is "on" followed by the platform.
  EXPECT_EQ(device.platform, "linux");
  EXPECT_EQ(device.label, "Quorin on linux");
}

// The body lists deviceLabel and then platform, and the session is sent as a bearer. Success
// stores both the new API token and the snapshot of the returned state.
TEST_F(AccountResolution, ProvisionSendsTheDescriptorAndStoresTokenAndSnapshot) {
  script_device(ScriptedResponse::json(200, device_body()));
  auto state = service.provision_device("Quorin on linux", "linux", kSession);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, kRegistered);
  const auto requests = gateway.requests_to("POST", "/v1/devices");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"deviceLabel":"Quorin on linux","platform":"linux"})");
  EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + kSession);
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(raw(quorin_token_entry()), kNewApiToken);
  EXPECT_EQ(raw(quorin_account_snapshot_entry()), to_json_text(kRegistered.to_json()));
}

// An absent or whitespace-only value leaves its key out, so with both left out the body is "{}". A
// non-blank label is sent untrimmed.
TEST_F(AccountResolution, ProvisionLeavesBlankValuesOutAndSendsOthersUntrimmed) {
  script_device(ScriptedResponse::json(200, device_body()));
  ASSERT_TRUE(service.provision_device(std::nullopt, " \t", kSession));
  ASSERT_TRUE(service.provision_device("  My laptop ", std::nullopt, kSession));
  const auto requests = gateway.requests_to("POST", "/v1/devices");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].body, R"({"deviceLabel":"  My laptop "})");
}

// A rejection quotes the body's "error" when there is one. A token of the wrong shape or a body
// missing a member fails too. No failure here removes the session or stores a token.
TEST_F(AccountResolution, ProvisionFailuresAndWhatTheyLeave) {
  struct Case {
    ScriptedResponse response;
    std::string message;
  };
  const std::vector<Case> cases = {
      {ScriptedResponse::json(401, R"({"error":"Unauthorized"})"),
       "Quorin returned 401: Unauthorized"},
      {ScriptedResponse::json(403, "{}"), "Quorin returned 403."},
      {ScriptedResponse::json(200, device_body("nope_short")),
       "That does not look like a valid Quorin API token."},
      {ScriptedResponse::json(200, R"({"apiToken":"quorin_x"})"),
       "Could not parse device response: missing field `user`"},
  };
  // The session is stored first so each case can check it is still there afterwards.
  store_session();
  for (const auto& c : cases) {
    script_device(c.response);
    auto state = service.provision_device("l", "p", kSession);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), c.message);
    // No status deletes anything here.
    EXPECT_EQ(raw(quorin_session_entry()), kSession);
    EXPECT_FALSE(raw(quorin_token_entry()).has_value());
  }
  // A body cut off mid-way fails as a read error, while the offline service fails to connect.
  script_device(ScriptedResponse::close_mid_body(200, device_body()));
  EXPECT_TRUE(service.provision_device("l", "p", kSession)
                  .error()
                  .starts_with("Could not read device response: "));
  EXPECT_TRUE(offline.provision_device("l", "p", kSession)
                  .error()
                  .starts_with("Could not connect this device: "));
}

// The token is kept even though the call fails, which shows it is written before the snapshot.
TEST_F(AccountResolution, ProvisionFailsWhenTheSnapshotCannotBeStoredButKeepsTheToken) {
  script_device(ScriptedResponse::json(200, device_body()));
  keychain->fail_operation(Op::kWrite, "quorin_account_snapshot", "disk full");
  EXPECT_EQ(service.provision_device("l", "p", kSession).error(),
            "Could not store account snapshot securely: disk full");
  EXPECT_EQ(raw(quorin_token_entry()), kNewApiToken);
}

TEST_F(AccountResolution, ProfileOfTheStoredSession) {
  // With no session stored, the call fails before any request is sent.
  EXPECT_EQ(service.fetch_profile().error(), "Quorin session is not configured.");
  EXPECT_EQ(gateway.request_count(), 0u);
  store_session();
  SecretStore fresh(keychain);
  AuthService with_session(gateway.base_url(), fresh);

  script_session(ScriptedResponse::json(200, kSessionBody));
  auto profile = with_session.fetch_profile();
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->email, "grace@example.com");
  EXPECT_EQ(gateway.requests()[0].header("authorization"), std::string("Bearer ") + kSession);

  struct Case {
    ScriptedResponse response;
    std::string message;
  };
  // A non-200 status and a 200 with no user all give the same "No active session." message. Only a
  // 200 body that is not an object gives a parse error.
  const std::vector<Case> cases = {
      {ScriptedResponse::json(401, R"({"error":"Unauthorized"})"), "No active session."},
      {ScriptedResponse::json(500, "<html>"), "No active session."},
      // The status is judged before the body, which is never read.
      {ScriptedResponse::close_mid_body(401, R"({"error":"Unauthorized"})"), "No active session."},
      {ScriptedResponse::json(200, R"({"user":null})"), "No active session."},
      {ScriptedResponse::json(200, "{}"), "No active session."},
      {ScriptedResponse::json(200, "[]"),
       "Could not parse profile response: invalid type: a sequence, expected struct "
       "GetSessionResponse"},
  };
  for (const auto& c : cases) {
    script_session(c.response);
    EXPECT_EQ(with_session.fetch_profile().error(), c.message);
  }
  script_session(ScriptedResponse::close_mid_body(200, kSessionBody));
  EXPECT_TRUE(
      with_session.fetch_profile().error().starts_with("Could not read profile response: "));
  // Nothing listens on port 1 of the loopback address, so the connection itself fails.
  EXPECT_TRUE(AuthService("http://127.0.0.1:1", fresh)
                  .fetch_profile()
                  .error()
                  .starts_with("Could not read profile: "));
}

// With no credential stored, neither call contacts the gateway.
TEST_F(AccountResolution, NothingStoredIsSignedOutWithoutARequest) {
  EXPECT_EQ(service.bootstrap().value(), AccountState::signed_out());
  EXPECT_EQ(service.current_account().value(), AccountState::signed_out());
  EXPECT_EQ(gateway.request_count(), 0u);
}

// The account check is sent with the API token as a bearer. The session's profile is merged into
// the result, and the snapshot is rewritten to the merged state.
TEST_F(AccountResolution, CurrentAccountMergesTheProfileAndRewritesTheSnapshot) {
  store_api_token();
  store_session();
  store_snapshot();
  script_status(ScriptedResponse::json(200, status_body()));
  script_session(ScriptedResponse::json(200, kSessionBody));
  EXPECT_EQ(service.current_account().value(), kChecked);
  const auto checks = gateway.requests_to("GET", "/v1/account/status");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].header("authorization"), std::string("Bearer ") + kApiToken);
  EXPECT_EQ(raw(quorin_account_snapshot_entry()), to_json_text(kChecked.to_json()));
}

// With no session the profile step is skipped. The state keeps the check's identity-less values,
// including its createdAt of 42, and that state is stored.
TEST_F(AccountResolution, CurrentAccountWithoutProfileStillSucceeds) {
  store_api_token();
  store_snapshot();
  script_status(ScriptedResponse::json(200, status_body()));
  const AccountState anonymous{true, std::nullopt, std::nullopt, true, kUsage, 42};
  EXPECT_EQ(service.current_account().value(), anonymous);
  EXPECT_EQ(raw(quorin_account_snapshot_entry()), to_json_text(anonymous.to_json()));
}

// Parse, read and connection failures of the check each have their own prefix. None of them
// removes the token.
TEST_F(AccountResolution, AccountCheckMessages) {
  store_api_token();
  script_status(ScriptedResponse::json(200, R"({"createdAt":1})"));
  EXPECT_EQ(service.current_account().error(),
            "Could not parse Quorin account response: missing field `usage`");
  script_status(ScriptedResponse::close_mid_body(200, status_body()));
  EXPECT_TRUE(
      service.current_account().error().starts_with("Could not read Quorin account response: "));
  EXPECT_TRUE(offline.current_account().error().starts_with("Could not check Quorin account: "));
  EXPECT_EQ(raw(quorin_token_entry()), kApiToken);
}

// Which status of the account check removes the API token, for each caller.
TEST_F(AccountResolution, AccountCheckStatusRules) {
  // current_removes and resolve_removes say whether current_account and
  // resolve_account_from_device_token each delete the token.
  struct Case {
    int status;
    bool body_cut;
    bool current_removes;
    bool resolve_removes;
  };
  // 401 removes the token for both callers, even when the body is cut off. 403 removes it only for
  // resolve. 500 and 404 keep it and fail with the body's error.
  const std::vector<Case> cases = {
      {401, false, true, true}, {401, true, true, true},    {403, false, false, true},
      {403, true, false, true}, {500, false, false, false}, {404, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("status {} cut {}", c.status, c.body_cut));
    const std::string body = R"({"error":"Rejected"})";
    script_status(c.body_cut ? ScriptedResponse::close_mid_body(c.status, body)
                             : ScriptedResponse::json(c.status, body));

    // The token is stored again before each caller, because the one before may have removed it.
    store_api_token();
    SecretStore fresh(keychain);
    AuthService current(gateway.base_url(), fresh);
    auto account = current.current_account();
    if (c.current_removes) {
      EXPECT_EQ(account.value(), AccountState::signed_out());
      EXPECT_FALSE(raw(quorin_token_entry()).has_value());
    } else {
      ASSERT_FALSE(account);
      // With the body cut off there is no error text to quote, so the message is not checked.
      if (!c.body_cut) {
        EXPECT_EQ(account.error(), fmt::format("Quorin returned {}: Rejected", c.status));
      }
      EXPECT_EQ(raw(quorin_token_entry()), kApiToken);
    }

    store_api_token();
    SecretStore again(keychain);
    const CredentialOutcome outcome =
        AuthService(gateway.base_url(), again).resolve_account_from_device_token();
    if (c.resolve_removes) {
      EXPECT_EQ(outcome.kind, CredentialOutcome::Kind::kMissing);
      EXPECT_FALSE(raw(quorin_token_entry()).has_value());
    } else {
      EXPECT_EQ(outcome.kind, CredentialOutcome::Kind::kFailed);
      EXPECT_EQ(outcome.message, fmt::format("Quorin returned {}: Rejected", c.status));
      EXPECT_EQ(raw(quorin_token_entry()), kApiToken);
    }
  }
}

TEST_F(AccountResolution, BootstrapResolvedFromTheDeviceToken) {
  store_api_token();
  store_session();
  script_status(ScriptedResponse::json(200, status_body()));
  script_session(ScriptedResponse::json(200, kSessionBody));
  EXPECT_EQ(service.bootstrap().value(), kChecked);
  // A valid token settles the account, so no registration is made.
  EXPECT_TRUE(gateway.requests_to("POST", "/v1/devices").empty());
}

// A 403 on the check removes the old token. The stored session then registers the device again,
// and the new token is stored.
TEST_F(AccountResolution, BootstrapAfterA403RegistersAgainWithTheSession) {
  store_api_token();
  store_session();
  script_status(ScriptedResponse::json(403, R"({"error":"Revoked"})"));
  script_device(ScriptedResponse::json(200, device_body()));
  EXPECT_EQ(service.bootstrap().value(), kRegistered);
  EXPECT_EQ(raw(quorin_token_entry()), kNewApiToken);
  const auto registrations = gateway.requests_to("POST", "/v1/devices");
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].body, R"({"deviceLabel":"Quorin on linux","platform":"linux"})");
  EXPECT_EQ(registrations[0].header("authorization"), std::string("Bearer ") + kSession);
}

// With no session to register with, the 403 ends signed out and the token stays removed.
TEST_F(AccountResolution, BootstrapAfterA403WithoutSessionIsSignedOut) {
  store_api_token();
  script_status(ScriptedResponse::json(403, "{}"));
  EXPECT_EQ(service.bootstrap().value(), AccountState::signed_out());
  EXPECT_FALSE(raw(quorin_token_entry()).has_value());
}

// A stored credential and no network: the snapshot answers, and without one the account is
// offline and signed in; the credential stays.
struct StoredCredential {
  const char* name;
  KeychainEntry (*entry)();
  const char* value;
};

class BootstrapWithoutNetwork : public AccountResolution,
                                public ::testing::WithParamInterface<StoredCredential> {};

// With no network the snapshot answers. Once the snapshot is removed, the offline signed-in state
// answers instead. The stored credential is never removed.
TEST_P(BootstrapWithoutNetwork, UsesTheSnapshotThenAnswersOfflineAndKeepsTheCredential) {
  const StoredCredential& credential = GetParam();
  store(credential.entry(), credential.value);
  store_snapshot();
  EXPECT_EQ(offline.bootstrap().value(), kSnapshot);

  SecretStore fresh(keychain);
  keychain->remove_raw(quorin_account_snapshot_entry());
  EXPECT_EQ(AuthService("http://127.0.0.1:1", fresh).bootstrap().value(),
            AccountState::offline_signed_in());
  EXPECT_EQ(raw(credential.entry()), credential.value);
}

// Each instance is named after its credential's name field.
INSTANTIATE_TEST_SUITE_P(
    Credentials, BootstrapWithoutNetwork,
    ::testing::Values(StoredCredential{"DeviceToken", quorin_token_entry, kApiToken},
                      StoredCredential{"OnlyASession", quorin_session_entry, kSession}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountResolution, BootstrapWhoseTokenReadFailsGoesOnWithTheSession) {
  // The device token's read fails: no snapshot, and the second read fails too, so the session
  // decides.
  keychain->fail_operation(Op::kRead, "quorin_api_token", "locked");
  // Only the session is left to decide, and a successful registration gives the registered state.
  store_session();
  script_device(ScriptedResponse::json(200, device_body()));
  auto state = service.bootstrap();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, kRegistered);
}

// A rejected registration removes the session but keeps the snapshot, and the result is signed out
// instead of the snapshot.
TEST_F(AccountResolution, BootstrapRegistrationRejectedRemovesTheSessionOnly) {
  for (const int status : {401, 403}) {
    SCOPED_TRACE(status);
    store_session();
    store_snapshot();
    SecretStore fresh(keychain);
    script_device(ScriptedResponse::json(status, R"({"error":"Expired"})"));
    EXPECT_EQ(AuthService(gateway.base_url(), fresh).bootstrap().value(),
              AccountState::signed_out());
    EXPECT_FALSE(raw(quorin_session_entry()).has_value());
    EXPECT_TRUE(raw(quorin_account_snapshot_entry()).has_value());
  }
}

// A 401 whose body cannot be read is not taken as a rejection. The session stays and the offline
// signed-in state answers.
TEST_F(AccountResolution, BootstrapRegistrationReadFailureOnA401IsNoRejection) {
  store_session();
  script_device(ScriptedResponse::close_mid_body(401, R"({"error":"Expired"})"));
  EXPECT_EQ(service.bootstrap().value(), AccountState::offline_signed_in());
  EXPECT_EQ(raw(quorin_session_entry()), kSession);
}

// A server error, a token of the wrong shape and an unparseable body all keep the session and
// store no token. Each one falls back to the offline signed-in state, or to the snapshot once one
// is stored.
TEST_F(AccountResolution, BootstrapRegistrationFailuresFallBackToSnapshotOrOffline) {
  for (const auto& response : {ScriptedResponse::json(500, R"({"error":"Down"})"),
                               ScriptedResponse::json(200, device_body("not_a_quorin_token")),
                               ScriptedResponse::json(200, "{}")}) {
    store_session();
    SecretStore fresh(keychain);
    script_device(response);
    EXPECT_EQ(AuthService(gateway.base_url(), fresh).bootstrap().value(),
              AccountState::offline_signed_in());
    EXPECT_EQ(raw(quorin_session_entry()), kSession);
    EXPECT_FALSE(raw(quorin_token_entry()).has_value());

    store_snapshot();
    SecretStore with_snapshot(keychain);
    EXPECT_EQ(AuthService(gateway.base_url(), with_snapshot).bootstrap().value(), kSnapshot);
    // The snapshot is removed so the next response starts without one.
    keychain->remove_raw(quorin_account_snapshot_entry());
  }
}

// A broken snapshot fails every bootstrap that reads it. The second pass shows it was not removed
// or replaced.
TEST_F(AccountResolution, BootstrapReturnsTheBrokenSnapshotsMessageWheneverItIsConsulted) {
  store(quorin_account_snapshot_entry(), "not json");
  store_api_token();
  for (int i = 0; i < 2; ++i) {
    auto state = offline.bootstrap();
    ASSERT_FALSE(state);
    EXPECT_TRUE(state.error().starts_with("Could not parse account snapshot: ")) << state.error();
  }
  // Only a session, registration failing: the same.
  keychain->remove_raw(quorin_token_entry());
  store_session();
  SecretStore fresh(keychain);
  EXPECT_TRUE(AuthService("http://127.0.0.1:1", fresh)
                  .bootstrap()
                  .error()
                  .starts_with("Could not parse account snapshot: "));
}

TEST_F(AccountResolution, BootstrapReturnsAFailedSessionRead) {
  keychain->fail_operation(Op::kRead, "quorin_session_token", "denied");
  // A failed session read is returned as an error rather than treated as signed out.
  EXPECT_EQ(service.bootstrap().error(), "Could not read Quorin session: denied");
}

// Unlike a direct provision_device call, bootstrap ignores the failed snapshot write and returns
// the registered state.
TEST_F(AccountResolution, BootstrapIgnoresASnapshotThatCannotBeStored) {
  store_session();
  script_device(ScriptedResponse::json(200, device_body()));
  keychain->fail_operation(Op::kWrite, "quorin_account_snapshot", "disk full");
  EXPECT_EQ(service.bootstrap().value(), kRegistered);
}

}  // namespace
}  // namespace quorin::auth_test
