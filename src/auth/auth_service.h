#pragma once
// The account service: device registration and account resolution, sign-in (password, sign-up,
// one-time token from a deep link), sign-out, the e-mail link requests and the sign-in methods.
//
// It holds the gateway base URL, the secret store (whose copies share one set of caches) and the
// pending sign-in (shared the same way); it is cheap to copy and safe to use from any thread. Every
// operation reads the credentials it needs through the secret store's cache and builds its own HTTP
// client per request. Operations that talk to the gateway block the calling thread until it answers
// or the request's time-out ends: they run as tasks on the shell's runtime, never on the main
// thread. Tokens and passwords never appear in a message.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/account_records.h"
#include "auth/account_state.h"
#include "auth/gateway_client.h"
#include "auth/pending_sign_in.h"
#include "auth/sign_in_records.h"
#include "core/result.h"
#include "secrets/secret_store.h"

namespace quorin {

// How this device names itself to the gateway: "Quorin on linux", "linux".
struct DeviceDescriptor {
  std::string label;
  std::string platform;
};
DeviceDescriptor device_descriptor();

// The account resolved from one stored credential.
struct CredentialOutcome {
  enum class Kind {
    kResolved,  // signed in: state
    kMissing,   // not stored, or rejected by the gateway (401/403) and removed
    kFailed,    // could not be confirmed (network, answer, keychain): message; it is kept
  };
  Kind kind = Kind::kMissing;
  AccountState state;
  std::string message;

  static CredentialOutcome resolved(AccountState state) {
    return {Kind::kResolved, std::move(state), {}};
  }
  static CredentialOutcome missing() { return {Kind::kMissing, {}, {}}; }
  static CredentialOutcome failed(std::string message) {
    return {Kind::kFailed, {}, std::move(message)};
  }
};

class AuthService {
 public:
  // The product passes build_settings::kGatewayBaseUrl; tests a fake gateway's origin. The env
  // times the pending sign-in, which keeps its start in `sign_in_start_file` (memory only
  // without one).
  AuthService(std::string gateway_base_url, SecretStore secrets,
              std::shared_ptr<const Env> env = system_env(),
              std::filesystem::path sign_in_start_file = {});

  // A client whose every request has a total time-out of that many seconds;
  // failure: "Could not create Quorin HTTP client: {}".
  Result<GatewayClient> client(uint64_t timeout_seconds) const;

  // The snapshot: a signed-in state is stored compactly; a signed-out one stores nothing.
  Status cache_account_snapshot(const AccountState& state) const;
  // The stored signed-in state, none when nothing (or a signed-out state) is stored.
  Result<std::optional<AccountState>> restore_cached_account() const;
  static AccountState offline_signed_in_account() { return AccountState::offline_signed_in(); }

  // Registers the device with the session token; stores the API token and the snapshot.
  Result<AccountState> provision_device(const std::optional<std::string>& device_label,
                                        const std::optional<std::string>& platform,
                                        const std::string& session_token) const;
  // The identity of the stored session.
  Result<Profile> fetch_profile() const;

  // The failure of the account check: the message, and the status of the answer's head when one
  // arrived (0 otherwise), which the callers judge before anything else.
  struct AccountCheckFailure {
    std::string message;
    uint16_t status = 0;
  };
  // GET "/v1/account/status" with the API token.
  Expected<AccountState, AccountCheckFailure> fetch_account_status(
      const std::string& api_token) const;

  // The account of the stored API token (signed out without one; 401 removes it).
  Result<AccountState> current_account() const;
  // The account of the stored API token; 401 and 403 remove it.
  CredentialOutcome resolve_account_from_device_token() const;
  // Registration during the bootstrap: 401 and 403 are Missing, other failures Failed.
  CredentialOutcome try_provision_device(const std::string& session_token,
                                         const std::string& device_label,
                                         const std::string& platform) const;
  // The account at start, from whatever is stored, with cached and offline fallbacks.
  Result<AccountState> bootstrap() const;

  // Exchanges a one-time sign-in token from a deep link for a session and registers the device;
  // a success ends the pending sign-in. The caller admits the token (pending_sign_in().admits).
  Result<AccountState> complete_callback(const std::string& token) const;
  // The sign-in that a deep link may complete; begun by the flows that end in a callback.
  PendingSignIn& pending_sign_in() const { return *pending_; }

  // The session token of a response's first "set-auth-token" header: none when absent, when a
  // byte is neither a tab nor printable ASCII, or when only white space remains after trimming.
  static std::optional<std::string> read_set_auth_token(
      const std::vector<std::pair<std::string, std::string>>& headers);

  Result<AccountState> sign_in(const std::string& email, const std::string& password) const;
  Result<SignUpResult> sign_up(const std::string& name, const std::string& email,
                               const std::string& password) const;
  // Tells the gateway as far as it can, then removes every stored credential.
  Result<AccountState> sign_out() const;

  Status request_magic_link(const std::string& email) const;
  Status send_verification_email(const std::string& email) const;
  Status request_password_reset(const std::string& email) const;

  Result<AuthProviders> providers() const;
  // The provider's sign-in page (google or apple, after trimming and lower-casing). The caller
  // that opens it begins the pending sign-in.
  Result<std::string> social_login_url(std::string_view provider) const;

  const SecretStore& secrets() const { return secrets_; }

 private:
  struct RegistrationFailure {
    std::string message;
    uint16_t rejected_status = 0;  // the error status of an answer whose body was read
  };
  Expected<AccountState, RegistrationFailure> register_device(
      const std::optional<std::string>& device_label, const std::optional<std::string>& platform,
      const std::string& session_token, bool snapshot_required) const;
  // Stores a session token the gateway has just given and registers this device with it (the
  // token stays stored when the registration fails).
  Result<AccountState> adopt_session(const DeviceDescriptor& device,
                                     const std::string& session_token) const;
  // "/auth/desktop-callback" and "/auth/reset-password" under the base URL.
  std::string page_url(std::string_view path) const { return base_url_ + std::string(path); }
  // Merges the profile when it can be read and rewrites the snapshot; both failures ignored.
  AccountState complete_account_check(AccountState state) const;
  Status request_email_link(std::string_view path, GatewayJsonBody body,
                            std::optional<std::string> bearer,
                            std::string_view no_response_message) const;

  std::string base_url_;
  SecretStore secrets_;
  std::shared_ptr<PendingSignIn> pending_;
};

}  // namespace quorin
