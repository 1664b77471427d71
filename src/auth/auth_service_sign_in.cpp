// Sign-in by password, sign-up, sign-out and the one-time token of a deep link.

#include <algorithm>

#include "auth/auth_service.h"
#include "core/text.h"

namespace quorin {
namespace {

constexpr uint64_t kSignInTimeoutSeconds = 15;
constexpr uint64_t kSignOutTimeoutSeconds = 8;
constexpr char kDesktopCallbackPath[] = "/auth/desktop-callback";
constexpr char kNoSession[] = "Sign-in did not return a session. Please try again.";

bool same_ascii_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The session token of a successful answer (absent when it carries none); a failed status is the
// gateway's error.
Result<std::optional<std::string>> session_of_answer(const GatewayResponse& response) {
  if (!response.is_success()) return fail(format_gateway_error(response.status, response.body));
  return AuthService::read_set_auth_token(response.headers);
}

// POSTs a sign-in request and reads the session token of its answer. `failed` and `unreadable`
// begin the messages of a request that failed and of an answer whose body could not be read.
Result<std::optional<std::string>> request_session(GatewayClient& client, std::string path,
                                                   GatewayJsonBody body, std::string_view failed,
                                                   std::string_view unreadable) {
  auto response = client.send({HttpMethod::kPost, std::move(path), std::nullopt, std::move(body)});
  if (!response) {
    const bool unread = response.error().kind == GatewayFailureKind::kBodyRead;
    return fail("{}{}", unread ? unreadable : failed, response.error().detail);
  }
  return session_of_answer(*response);
}

}  // namespace

std::optional<std::string> AuthService::read_set_auth_token(
    const std::vector<std::pair<std::string, std::string>>& headers) {
  const auto found = std::find_if(headers.begin(), headers.end(), [](const auto& header) {
    return same_ascii_ignoring_case(header.first, "set-auth-token");
  });
  if (found == headers.end()) return std::nullopt;
  const std::string& value = found->second;
  const bool printable = std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == 0x09 || (byte >= 0x20 && byte <= 0x7E);
  });
  if (!printable) return std::nullopt;
  std::string token = trim_unicode_whitespace(value);
  if (token.empty()) return std::nullopt;
  return token;
}

Result<AccountState> AuthService::sign_in(const std::string& email,
                                          const std::string& password) const {
  const DeviceDescriptor device = device_descriptor();
  auto client = this->client(kSignInTimeoutSeconds);
  if (!client) return fail(client.error());
  GatewayJsonBody body{
      {"callbackURL", page_url(kDesktopCallbackPath)}, {"email", email}, {"password", password}};
  const auto session =
      request_session(*client, "/api/auth/sign-in/email", std::move(body),
                      "Sign-in request failed: ", "Could not read sign-in response: ");
  if (!session) return pass_error(session);
  if (!*session) {
    // Answered without a session: the e-mail address waits for the link of its verification.
    pending_->begin();
    return fail(kNoSession);
  }
  return adopt_session(device, **session);
}

Result<AccountState> AuthService::adopt_session(const DeviceDescriptor& device,
                                                const std::string& session_token) const {
  if (auto stored = secrets_.set_quorin_session_token(session_token); !stored) {
    return fail(std::move(stored.error()));
  }
  return provision_device(device.label, device.platform, session_token);
}

Result<SignUpResult> AuthService::sign_up(const std::string& name, const std::string& email,
                                          const std::string& password) const {
  const DeviceDescriptor device = device_descriptor();
  auto client = this->client(kSignInTimeoutSeconds);
  if (!client) return fail(client.error());
  GatewayJsonBody body{{"callbackURL", page_url(kDesktopCallbackPath)},
                       {"email", email},
                       {"name", name},
                       {"password", password}};
  const auto session =
      request_session(*client, "/api/auth/sign-up/email", std::move(body),
                      "Sign-up request failed: ", "Could not read sign-up response: ");
  if (!session) return pass_error(session);
  // No session: the gateway waits for the e-mail address to be verified, through a link.
  if (!*session) {
    pending_->begin();
    return SignUpResult::pending_verification();
  }
  auto account = adopt_session(device, **session);
  if (!account) return fail(std::move(account.error()));
  if (auto cached = cache_account_snapshot(*account); !cached) {
    return fail(std::move(cached.error()));
  }
  return SignUpResult::signed_in(std::move(*account));
}

Result<AccountState> AuthService::sign_out() const {
  // The gateway is told when it can be; neither its answer nor its silence changes what follows.
  auto session = secrets_.read_quorin_session_token();
  if (session && *session) {
    if (auto client = this->client(kSignOutTimeoutSeconds)) {
      // Not waited for beyond the head: the answer changes nothing.
      (void)client->send(
          {HttpMethod::kPost, "/api/auth/sign-out", std::move(**session), {}, BodyReading::kNever});
    }
  }
  if (auto cleared = secrets_.clear_all_quorin_ai_credentials(); !cleared) {
    return fail(std::move(cleared.error()));
  }
  return AccountState::signed_out();
}

Result<AccountState> AuthService::complete_callback(const std::string& token) const {
  const DeviceDescriptor device = device_descriptor();
  auto client = this->client(kSignInTimeoutSeconds);
  if (!client) return fail(client.error());
  const auto session =
      request_session(*client, "/api/auth/one-time-token/verify", {{"token", token}},
                      "Could not complete sign-in: ", "Could not read sign-in response: ");
  if (!session) return pass_error(session);
  if (!*session) return fail(kNoSession);
  auto account = adopt_session(device, **session);
  if (!account) return fail(std::move(account.error()));
  if (auto cached = cache_account_snapshot(*account); !cached) {
    return fail(std::move(cached.error()));
  }
  pending_->end(token);
  return account;
}

}  // namespace quorin
