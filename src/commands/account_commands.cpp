// The account commands. Each runs on a runtime worker (the table marks them as tasks), reads its
// keys in the table's order and waits there for the gateway.

#include "auth/auth_service.h"
#include "commands/command_answers.h"
#include "commands/command_table.h"

namespace quorin {
namespace {

Result<std::shared_ptr<AuthService>> auth_service(const CommandCall& call) {
  auto service = call.app.state<AuthService>();
  if (!service) return fail("Quorin account service is not available.");
  return service;
}

// Reads the email key, then runs one of the e-mail requests.
CommandAnswer email_request(const CommandCall& call,
                            Status (AuthService::*request)(const std::string&) const) {
  auto email = call.args.text("email");
  if (!email) return pass_error(email);
  auto service = auth_service(call);
  if (!service) return pass_error(service);
  return answer_null(((**service).*request)(*email));
}

}  // namespace

CommandAnswer auth_bootstrap_command(const CommandCall& call) {
  auto service = auth_service(call);
  if (!service) return pass_error(service);
  return answer_json((*service)->bootstrap());
}

CommandAnswer auth_current_account_command(const CommandCall& call) {
  auto service = auth_service(call);
  if (!service) return pass_error(service);
  return answer_json((*service)->current_account());
}

CommandAnswer auth_providers_command(const CommandCall& call) {
  auto service = auth_service(call);
  if (!service) return pass_error(service);
  return answer_json((*service)->providers());
}

CommandAnswer auth_sign_up_command(const CommandCall& call) {
  auto name = call.args.text("name");
  if (!name) return pass_error(name);
  auto email = call.args.text("email");
  if (!email) return pass_error(email);
  auto password = call.args.text("password");
  if (!password) return pass_error(password);
  auto service = auth_service(call);
  if (!service) return pass_error(service);
  return answer_json((*service)->sign_up(*name, *email, *password));
}

CommandAnswer auth_sign_in_command(const CommandCall& call) {
  auto email = call.args.text("email");
  if (!email) return pass_error(email);
  auto password = call.args.text("password");
  if (!password) return pass_error(password);
  auto service = auth_service(call);
  if (!service) return pass_error(service);
  return answer_json((*service)->sign_in(*email, *password));
}

CommandAnswer auth_sign_out_command(const CommandCall& call) {
  auto service = auth_service(call);
  if (!service) return pass_error(service);
  return answer_json((*service)->sign_out());
}

CommandAnswer auth_request_magic_link_command(const CommandCall& call) {
  return email_request(call, &AuthService::request_magic_link);
}

CommandAnswer auth_send_verification_email_command(const CommandCall& call) {
  return email_request(call, &AuthService::send_verification_email);
}

CommandAnswer auth_request_password_reset_command(const CommandCall& call) {
  return email_request(call, &AuthService::request_password_reset);
}

CommandAnswer auth_start_social_login_command(const CommandCall& call) {
  auto provider = call.args.text("provider");
  if (!provider) return pass_error(provider);
  auto service = auth_service(call);
  if (!service) return pass_error(service);
  auto url = (*service)->social_login_url(*provider);
  if (!url) return pass_error(url);
  // Begun before the page opens: a browser that is signed in already may call back at once.
  (*service)->pending_sign_in().begin();
  // The opener refuses anything but the configured patterns (mailto:, tel:, http:, https:).
  if (auto opened = call.app.opener().open_url(*url); !opened) {
    return fail("Could not open the browser for sign-in: {}", opened.error());
  }
  return JsonText();
}

}  // namespace quorin
