// Device registration, the account snapshot and resolving the account from stored credentials.

#include "auth/auth_service.h"
#include "core/text.h"
#include "quorin/build_settings.h"

namespace quorin {
namespace {

// These are time-outs in seconds passed to client(): device registration gets 10 and the profile
// and account-status reads get 8.
constexpr uint64_t kDeviceTimeoutSeconds = 10;
constexpr uint64_t kAccountReadTimeoutSeconds = 8;
constexpr char kNoActiveSession[] = "No active session.";

// These two statuses count as the gateway refusing a credential. Any other failure is treated as
// one that could not be confirmed.
bool is_rejection(uint16_t status) { return status == 401 || status == 403; }

// None, empty and whitespace-only text such as "  " all count as blank.
bool is_blank(const std::optional<std::string>& text) {
  return !text || trim_unicode_whitespace(*text).empty();
}

}  // namespace

// For example, platform "linux" gives the label "Quorin on linux" and the platform "linux".
DeviceDescriptor device_descriptor() {
  const std::string platform = build_settings::kPlatformName;
  return DeviceDescriptor{fmt::format("Quorin on {}", platform), platform};
}

// The pending sign-in is allocated once here behind a shared_ptr, so every copy of the service
// shares it.
AuthService::AuthService(std::string gateway_base_url, SecretStore secrets,
                         std::shared_ptr<const Env> env,
                         std::filesystem::path sign_in_start_file)
    : base_url_(std::move(gateway_base_url)),
      secrets_(std::move(secrets)),
      pending_(std::make_shared<PendingSignIn>(std::move(env), std::move(sign_in_start_file))) {}

Result<GatewayClient> AuthService::client(uint64_t timeout_seconds) const {
  return create_account_client(base_url_, timeout_seconds);
}

// A serialization exception is turned into a failure, so nothing throws past this method.
Status AuthService::cache_account_snapshot(const AccountState& state) const {
  // A signed-out state never replaces a stored snapshot; only sign-out removes it.
  if (!state.signed_in) return {};
  std::string text;
  try {
    text = to_json_text(state.to_json());
  } catch (const std::exception& error) {
    return fail("Could not serialize account snapshot: {}", error.what());
  }
  return secrets_.set_account_snapshot(text);
}

// The result is an error when the keychain read fails or the stored text does not parse. It is
// none when nothing is stored or the stored state is signed out, and the state otherwise.
Result<std::optional<AccountState>> AuthService::restore_cached_account() const {
  auto stored = secrets_.read_account_snapshot();
  if (!stored) return fail(stored.error());
  if (!*stored) return std::optional<AccountState>();
  auto state = parse_account_state(**stored);
  // A broken snapshot stays as it is until a new one is cached or sign-out removes it.
  if (!state) return fail("Could not parse account snapshot: {}", state.error());
  if (!state->signed_in) return std::optional<AccountState>();
  return std::optional<AccountState>(std::move(*state));
}

// rejected_status is set only when a non-success status arrived with a readable body. Transport,
// body-read, parse and keychain failures all leave it 0.
Expected<AccountState, AuthService::RegistrationFailure> AuthService::register_device(
    const std::optional<std::string>& device_label, const std::optional<std::string>& platform,
    const std::string& session_token, bool snapshot_required) const {
  auto failure = [](std::string message, uint16_t status = 0) {
    return std::unexpected(RegistrationFailure{std::move(message), status});
  };
  GatewayJsonBody body;
  // Sent exactly as given when not blank; a blank value leaves its key out.
  if (!is_blank(device_label)) body["deviceLabel"] = *device_label;
  if (!is_blank(platform)) body["platform"] = *platform;

  auto client = this->client(kDeviceTimeoutSeconds);
  if (!client) return failure(client.error());
  // The session token goes out as the request's credential. The API token comes back in the body.
  auto response = client->send({HttpMethod::kPost, "/v1/devices", session_token, std::move(body)});
  if (!response) {
    if (response.error().kind == GatewayFailureKind::kBodyRead) {
      return failure(fmt::format("Could not read device response: {}", response.error().detail));
    }
    return failure(fmt::format("Could not connect this device: {}", response.error().detail));
  }
  if (!response->is_success()) {
    return failure(format_gateway_error(response->status, response->body), response->status);
  }
  auto device = parse_device_response(response->body);
  if (!device) return failure(fmt::format("Could not parse device response: {}", device.error()));
  // The API token is stored before the snapshot, so a snapshot failure that follows still leaves
  // it stored.
  if (auto stored = secrets_.set_quorin_api_token(device->api_token); !stored) {
    return failure(std::move(stored.error()));
  }
  AccountState state = account_state_from(*device);
  // The snapshot failure matters only when snapshot_required is set. Otherwise the registered
  // state is returned anyway.
  if (auto cached = cache_account_snapshot(state); !cached && snapshot_required) {
    return failure(std::move(cached.error()));
  }
  return state;
}

Result<AccountState> AuthService::provision_device(const std::optional<std::string>& device_label,
                                                   const std::optional<std::string>& platform,
                                                   const std::string& session_token) const {
  // true: a snapshot that cannot be stored fails provisioning, and only the message is kept.
  auto registered = register_device(device_label, platform, session_token, true);
  if (!registered) return fail(std::move(registered.error().message));
  return std::move(*registered);
}

CredentialOutcome AuthService::try_provision_device(const std::string& session_token,
                                                    const std::string& device_label,
                                                    const std::string& platform) const {
  // false: a snapshot failure is ignored. A 401 or 403 becomes Missing, and everything else,
  // including status 0, becomes Failed.
  auto registered = register_device(device_label, platform, session_token, false);
  if (registered) return CredentialOutcome::resolved(std::move(*registered));
  if (is_rejection(registered.error().rejected_status)) return CredentialOutcome::missing();
  return CredentialOutcome::failed(std::move(registered.error().message));
}

// This reads the session token, not the API token that the account-status check uses.
Result<Profile> AuthService::fetch_profile() const {
  auto token = secrets_.read_quorin_session_token();
  if (!token) return fail(token.error());
  if (!*token) return fail("Quorin session is not configured.");

  auto client = this->client(kAccountReadTimeoutSeconds);
  if (!client) return fail(client.error());
  auto response = client->send({HttpMethod::kGet, "/api/auth/get-session", std::move(**token), {}});
  if (!response) {
    if (response.error().kind == GatewayFailureKind::kTransport) {
      return fail("Could not read profile: {}", response.error().detail);
    }
    // The status is judged on the head, before the body.
    const uint16_t status = response.error().status;
    if (status < 200 || status > 299) return fail(kNoActiveSession);
    return fail("Could not read profile response: {}", response.error().detail);
  }
  if (!response->is_success()) return fail(kNoActiveSession);
  auto session = parse_get_session_response(response->body);
  if (!session) return fail("Could not parse profile response: {}", session.error());
  // A session answer that parses but has no user counts as no session.
  if (!session->user) return fail(kNoActiveSession);
  return profile_of(*session->user);
}

Expected<AccountState, AuthService::AccountCheckFailure> AuthService::fetch_account_status(
    const std::string& api_token) const {
  auto failure = [](std::string message, uint16_t status) {
    return std::unexpected(AccountCheckFailure{std::move(message), status});
  };
  // Transport failures report status 0. Body-read and parse failures keep the head's status, which
  // is 2xx for a parse failure, so callers checking 401/403 never treat those as rejections.
  auto client = this->client(kAccountReadTimeoutSeconds);
  if (!client) return failure(client.error(), 0);
  auto response = client->send({HttpMethod::kGet, "/v1/account/status", api_token, {}});
  if (!response) {
    if (response.error().kind == GatewayFailureKind::kBodyRead) {
      return failure(
          fmt::format("Could not read Quorin account response: {}", response.error().detail),
          response.error().status);
    }
    return failure(fmt::format("Could not check Quorin account: {}", response.error().detail), 0);
  }
  if (!response->is_success()) {
    return failure(format_gateway_error(response->status, response->body), response->status);
  }
  auto status = parse_account_status_response(response->body);
  if (!status) {
    return failure(fmt::format("Could not parse Quorin account response: {}", status.error()),
                   response->status);
  }
  return account_state_from(*status);
}

// If the profile cannot be read, the status-only state is returned. A snapshot failure does not
// change the result either.
AccountState AuthService::complete_account_check(AccountState state) const {
  if (auto profile = fetch_profile()) merge_profile(state, *profile);
  (void)cache_account_snapshot(state);
  return state;
}

// Only 401 removes the API token here. A 403 is returned as a failure with its message, unlike in
// resolve_account_from_device_token.
Result<AccountState> AuthService::current_account() const {
  auto token = secrets_.read_quorin_api_token();
  if (!token) return fail(token.error());
  if (!*token) return AccountState::signed_out();
  auto checked = fetch_account_status(**token);
  if (!checked) {
    if (checked.error().status == 401) {
      (void)secrets_.clear_quorin_api_token();
      return AccountState::signed_out();
    }
    return fail(std::move(checked.error().message));
  }
  return complete_account_check(std::move(*checked));
}

CredentialOutcome AuthService::resolve_account_from_device_token() const {
  auto token = secrets_.read_quorin_api_token();
  if (!token) return CredentialOutcome::failed(std::move(token.error()));
  if (!*token) return CredentialOutcome::missing();
  auto checked = fetch_account_status(**token);
  if (!checked) {
    if (is_rejection(checked.error().status)) {
      (void)secrets_.clear_quorin_api_token();
      return CredentialOutcome::missing();
    }
    return CredentialOutcome::failed(std::move(checked.error().message));
  }
  return CredentialOutcome::resolved(complete_account_check(std::move(*checked)));
}

// The device API token is tried first and the session token second. A Missing device token,
// whether absent or rejected and removed, goes straight to the session path.
Result<AccountState> AuthService::bootstrap() const {
  const DeviceDescriptor device = device_descriptor();

  const CredentialOutcome from_device = resolve_account_from_device_token();
  if (from_device.kind == CredentialOutcome::Kind::kResolved) return from_device.state;
  if (from_device.kind == CredentialOutcome::Kind::kFailed) {
    // The device token is stored but could not be confirmed: what we knew last, else offline.
    auto cached = restore_cached_account();
    if (!cached) return fail(std::move(cached.error()));
    if (*cached) return std::move(**cached);
    auto token = secrets_.read_quorin_api_token();
    // The token is read again to confirm one is still stored. If that read fails or finds none,
    // control falls through to the session path instead of returning.
    if (token && *token) return offline_signed_in_account();
  }

  auto session = secrets_.read_quorin_session_token();
  if (!session) return fail(std::move(session.error()));
  // With neither credential usable, the account is signed out.
  if (!*session) return AccountState::signed_out();

  CredentialOutcome from_session = try_provision_device(**session, device.label, device.platform);
  switch (from_session.kind) {
    case CredentialOutcome::Kind::kResolved:
      return std::move(from_session.state);
    case CredentialOutcome::Kind::kMissing:
      (void)secrets_.clear_quorin_session_token();
      return AccountState::signed_out();
    case CredentialOutcome::Kind::kFailed:
      break;
  }
  // Registration could not be confirmed, so the last snapshot is used, or the offline state
  // because a session token is stored.
  auto cached = restore_cached_account();
  if (!cached) return fail(std::move(cached.error()));
  if (*cached) return std::move(**cached);
  return offline_signed_in_account();
}

}  // namespace quorin
