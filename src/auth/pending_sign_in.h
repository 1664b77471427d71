#pragma once
// Whether this process waits for a sign-in to come back as a deep link. Anything on the desktop
// can hand the application a "quorin:" URL, so a one-time token from a deep link is taken only
// while a sign-in that this process started can still end in one: a social sign-in page it
// opened, a magic link or a verification e-mail it asked for, a sign-up or sign-in that the
// gateway answered without a session (the e-mail address waits for its verification). The wait
// lasts an hour from its latest start, or until a callback has completed the sign-in.
//
// Shared by every copy of an AuthService; safe for concurrent access.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "core/env.h"

namespace quorin {

class PendingSignIn {
 public:
  static constexpr std::chrono::hours kWindow{1};

  explicit PendingSignIn(std::shared_ptr<const Env> env = system_env());

  // A sign-in that ends in a callback was started now (a later start renews the hour).
  void begin();
  // Begun within the last hour and not ended since.
  bool is_pending() const;
  // A callback has completed the sign-in: later ones are refused until the next begin().
  void end();

 private:
  std::shared_ptr<const Env> env_;
  mutable std::mutex mutex_;
  std::optional<Env::Clock::time_point> started_;
};

}  // namespace quorin
