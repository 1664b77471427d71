#include "auth/sign_in_completion.h"

#include <exception>

namespace quorin {

void run_sign_in_completion(const AppHandle& app, const AuthService& service,
                            const std::string& token) noexcept {
  Result<AccountState> completed = fail("Could not complete sign-in.");
  try {
    completed = service.complete_callback(token);
  } catch (const std::exception& error) {
    completed = fail("Could not complete sign-in: {}", error.what());
  } catch (...) {
    // Keeps the generic message.
  }
  try {
    if (completed) {
      app.emit(kAuthUpdatedEvent, completed->to_json());
    } else {
      app.emit(kAuthErrorEvent, OrderedJson(completed.error()));
    }
  } catch (...) {
    // A failed emission is ignored.
  }
}

void start_sign_in_completion(const AppHandle& app, AuthService service,
                              std::string token) noexcept {
  try {
    // The future is dropped: the task runs detached and its result is its event.
    (void)app.runtime().spawn([app, service = std::move(service), token = std::move(token)] {
      run_sign_in_completion(app, service, token);
    });
  } catch (...) {
    // Out of memory before the task existed: there is nobody to tell.
  }
}

void start_sign_in_completions(const AppHandle& app, const AuthService& service,
                               std::vector<std::string> tokens) noexcept {
  if (tokens.empty()) return;
  const PendingSignIn& pending = service.pending_sign_in();
  bool refused = false;
  try {
    std::erase_if(tokens, [&](const std::string& token) {
      const bool admitted = pending.admits(token);
      refused = refused || !admitted;
      return !admitted;
    });
  } catch (...) {
    // Out of memory while hashing: nothing of this delivery is used.
    tokens.clear();
    refused = true;
  }
  if (refused) {
    // A link this device did not ask for: whoever sent it must not choose the account.
    try {
      app.emit(kAuthErrorEvent, OrderedJson(kUnrequestedSignInLink));
    } catch (...) {
      // A failed emission is ignored.
    }
  }
  for (std::string& token : tokens) start_sign_in_completion(app, service, std::move(token));
}

}  // namespace quorin
