#include "lib/deep_link_handler.h"

#include "auth/auth_service.h"
#include "auth/callback_token.h"
#include "auth/sign_in_completion.h"

namespace quorin {

void handle_deep_link_urls(const AppHandle& app, const std::string& payload) noexcept {
  try {
    const auto urls = parse_deep_link_urls(payload);
    if (!urls) return;
    const auto service = app.state<AuthService>();
    if (!service) return;
    // A deep link can only hand a token to the one-time-token exchange.
    std::vector<std::string> tokens;
    for (const std::string& url : *urls) {
      if (auto token = parse_callback_token(url)) tokens.push_back(std::move(*token));
    }
    start_sign_in_completions(app, *service, std::move(tokens));
  } catch (...) {
    // Out of memory while reading the delivery: it is dropped like any unreadable one.
  }
}

}  // namespace quorin
