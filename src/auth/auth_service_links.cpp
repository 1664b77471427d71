// The e-mail link requests, the sign-in methods and the social sign-in page.

#include "auth/auth_service.h"
#include "core/text.h"

namespace quorin {
namespace {

// Link requests and the social sign-in start get 15 seconds. The providers list gets 8.
constexpr uint64_t kRequestTimeoutSeconds = 15;
constexpr uint64_t kProvidersTimeoutSeconds = 8;
constexpr char kDesktopCallbackPath[] = "/auth/desktop-callback";
constexpr char kResetPagePath[] = "/auth/reset-password";

}  // namespace

// no_response_message is a runtime format string whose single {} receives the transport detail.
Status AuthService::request_email_link(std::string_view path, GatewayJsonBody body,
                                       std::optional<std::string> bearer,
                                       std::string_view no_response_message) const {
  auto client = this->client(kRequestTimeoutSeconds);
  if (!client) return fail(client.error());
  // A success is decided on the head; only a failed status needs the body.
  auto response = client->send({HttpMethod::kPost, std::string(path), std::move(bearer),
                                std::move(body), BodyReading::kOnlyOnFailure});
  // A non-transport failure means the head arrived but its body could not be read. It is formatted
  // as that status with an empty body.
  if (!response) {
    const GatewayFailure& failure = response.error();
    if (failure.kind == GatewayFailureKind::kTransport) {
      return fail(fmt::format(fmt::runtime(no_response_message), failure.detail));
    }
    // An unreadable body of a failed status counts as empty text.
    return fail(format_gateway_error(failure.status, ""));
  }
  if (response->is_success()) return {};
  return fail(format_gateway_error(response->status, response->body));
}

Status AuthService::request_magic_link(const std::string& email) const {
  const std::string callback = page_url(kDesktopCallbackPath);
  // The same callback, the base URL plus "/auth/desktop-callback", is sent for both existing and
  // new users, so either kind comes back through the desktop callback. No bearer is sent.
  auto requested = request_email_link(
      "/api/auth/sign-in/magic-link",
      {{"callbackURL", callback}, {"email", email}, {"newUserCallbackURL", callback}}, std::nullopt,
      "Could not request magic link: {}");
  // The e-mailed link comes back as a deep link.
  if (requested) pending_->begin();
  return requested;
}

Status AuthService::send_verification_email(const std::string& email) const {
  // Without a readable session the request goes out without credential; the gateway decides.
  std::optional<std::string> bearer;
  // A keychain error and a missing token both leave bearer empty.
  if (auto session = secrets_.read_quorin_session_token(); session && *session) {
    bearer = std::move(**session);
  }
  auto sent =
      request_email_link("/api/auth/send-verification-email",
                         {{"callbackURL", page_url(kDesktopCallbackPath)}, {"email", email}},
                         std::move(bearer), "Could not send verification email: {}");
  if (sent) pending_->begin();
  return sent;
}

Status AuthService::request_password_reset(const std::string& email) const {
  // No pending sign-in begins here: the redirect is the reset-password page, not the desktop
  // callback.
  return request_email_link("/api/auth/request-password-reset",
                            {{"email", email}, {"redirectTo", page_url(kResetPagePath)}},
                            std::nullopt, "Could not request a password reset: {}");
}

Result<AuthProviders> AuthService::providers() const {
  auto client = this->client(kProvidersTimeoutSeconds);
  if (!client) return fail(client.error());
  // The providers list is requested without a credential. Every failure kind gets the same prefix.
  auto response = client->send({HttpMethod::kGet, "/v1/auth/providers", std::nullopt, {}});
  if (!response) return fail("Could not read sign-in options: {}", response.error().detail);
  if (!response->is_success()) return fail(format_gateway_error(response->status, response->body));
  auto providers = parse_auth_providers(response->body);
  if (!providers) return fail("Could not parse sign-in options: {}", providers.error());
  return providers;
}

Result<std::string> AuthService::social_login_url(std::string_view provider) const {
  // For example, " Google " becomes "google". Any other name fails before a client is built or a
  // request sent.
  const std::string name = to_lower_unicode(trim_unicode_whitespace(lossy_utf8(provider)));
  if (name != "google" && name != "apple") return fail("Unsupported sign-in provider.");

  auto client = this->client(kRequestTimeoutSeconds);
  if (!client) return fail(client.error());
  const std::string callback = page_url(kDesktopCallbackPath);
  GatewayJsonBody body{
      {"callbackURL", callback}, {"errorCallbackURL", callback}, {"provider", name}};
  auto response =
      client->send({HttpMethod::kPost, "/api/auth/sign-in/social", std::nullopt, std::move(body)});
  if (!response) {
    if (response.error().kind == GatewayFailureKind::kBodyRead) {
      return fail("Could not read {} sign-in response: {}", name, response.error().detail);
    }
    return fail("Could not start {} sign-in: {}", name, response.error().detail);
  }
  if (!response->is_success()) return fail(format_gateway_error(response->status, response->body));
  auto answer = parse_social_login_response(response->body);
  if (!answer) return fail("Could not parse {} sign-in response: {}", name, answer.error());
  // An answer that parses but has no URL means the gateway has no such provider configured.
  if (!answer->url) return fail("{} sign-in is not configured on the Quorin backend.", name);
  // Passed on as the gateway sent it: the opener decides what it will open.
  return std::move(*answer->url);
}

}  // namespace quorin
