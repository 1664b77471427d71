#pragma once
// The sign-in completion task of a deep link: one per token, detached on the shell's runtime.
// It exchanges the token (AuthService::complete_callback) and tells the front end the outcome
// with exactly one event: "auth-updated" with the signed-in AccountState, or "auth-error" with
// the message. Nothing waits for it.

#include <string>
#include <vector>

#include "auth/auth_service.h"
#include "shell/app_handle.h"

namespace quorin {

inline constexpr char kAuthUpdatedEvent[] = "auth-updated";
inline constexpr char kAuthErrorEvent[] = "auth-error";
inline constexpr char kUnrequestedSignInLink[] =
    "This sign-in link was not requested from this device. Please ask for a new one here.";

// The tokens of one deep-link delivery. Each token the service's pending sign-in admits starts
// its own completion task (while a sign-in is pending, all of them; after a completion, only a
// repeat of a token that completed within the hour). The others are not used (no request,
// nothing stored), and when there are any, "auth-error" with kUnrequestedSignInLink is emitted
// once for the delivery. No tokens: nothing happens. Never throws.
void start_sign_in_completions(const AppHandle& app, const AuthService& service,
                               std::vector<std::string> tokens) noexcept;

// Starts the task and returns at once. Never throws; a task that cannot be started is dropped.
void start_sign_in_completion(const AppHandle& app, AuthService service,
                              std::string token) noexcept;

// The task's body, on the calling thread: completes the sign-in and emits its one event.
void run_sign_in_completion(const AppHandle& app, const AuthService& service,
                            const std::string& token) noexcept;

}  // namespace quorin
