#pragma once
// Whether this device waits for a sign-in to come back as a deep link. Anything on the desktop
// can hand the application a "quorin:" URL, so a one-time token from a deep link is taken only
// while a sign-in that this device started can still end in one: a social sign-in page it
// opened, a magic link or a verification e-mail it asked for, a sign-up or sign-in that the
// gateway answered without a session (the e-mail address waits for its verification). The wait
// lasts an hour from its latest start, or until a callback has completed the sign-in.
//
// The start is also kept in a file of the application data folder (sign_in_start_file.h), so
// a link that starts the program again still finds the wait; a start the file cannot keep
// holds for this process only. A token that completed a sign-in stays admitted for an hour
// after its completion (a second click on the same link): it is kept in memory as its SHA-256,
// never in the clear.
//
// Shared by every copy of an AuthService; safe for concurrent access.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/env.h"

namespace quorin {

class PendingSignIn {
 public:
  static constexpr std::chrono::hours kWindow{1};

  // With a file, a start it holds from within the last hour (by the env's calendar) is taken
  // over; an older, future-dated or unreadable one counts as none. Without one, memory only.
  explicit PendingSignIn(std::shared_ptr<const Env> env = system_env(),
                         std::filesystem::path file = {});

  // A sign-in that ends in a callback was started now (a later start renews the hour).
  void begin();
  // Begun within the last hour and not ended since.
  bool is_pending() const;
  // Whether a callback with this token may complete a sign-in: while one is pending, any token;
  // otherwise only one that completed a sign-in within the last hour.
  bool admits(const std::string& token) const;
  // A callback with `token` has completed the sign-in: later ones are refused until the next
  // begin(), except that same token.
  void end(const std::string& token);

 private:
  struct Completed {
    std::string token_digest;
    Env::Clock::time_point at;
  };

  std::shared_ptr<const Env> env_;
  const std::filesystem::path file_;
  // Orders the file's writes as the starts and ends they keep; never held by a reader.
  std::mutex file_mutex_;
  mutable std::mutex mutex_;
  std::optional<Env::Clock::time_point> started_;
  std::vector<Completed> completed_;
};

}  // namespace quorin
