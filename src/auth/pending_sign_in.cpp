#include "auth/pending_sign_in.h"

#include <algorithm>

#include "auth/sign_in_start_file.h"
#include "core/sha256.h"

namespace quorin {

PendingSignIn::PendingSignIn(std::shared_ptr<const Env> env, std::filesystem::path file)
    : env_(std::move(env)), file_(std::move(file)) {
  if (file_.empty()) return;
  const auto stored = read_sign_in_start(file_);
  if (!stored) return;
  const auto age = env_->wall_now() - *stored;
  // A start in the future is none: the calendar was moved, and it would hold beyond its hour.
  if (age < Env::WallClock::duration::zero() || age > kWindow) return;
  started_ = env_->now() - std::chrono::duration_cast<Env::Clock::duration>(age);
}

void PendingSignIn::begin() {
  const auto now = env_->now();
  const auto wall_now = env_->wall_now();
  std::lock_guard<std::mutex> file_lock(file_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = now;
  }
  // A start the file cannot keep still holds for this process.
  if (!file_.empty()) (void)write_sign_in_start(file_, wall_now);
}

bool PendingSignIn::is_pending() const {
  const auto now = env_->now();
  std::lock_guard<std::mutex> lock(mutex_);
  return started_ && now - *started_ <= kWindow;
}

bool PendingSignIn::admits(const std::string& token) const {
  if (is_pending()) return true;
  const auto now = env_->now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (completed_.empty()) return false;  // no digest for a flood of links nobody asked for
  }
  const std::string digest = sha256_hex(token);
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(completed_.begin(), completed_.end(), [&](const Completed& completed) {
    return completed.token_digest == digest && now - completed.at <= kWindow;
  });
}

void PendingSignIn::end(const std::string& token) {
  const auto now = env_->now();
  std::string digest = sha256_hex(token);
  std::lock_guard<std::mutex> file_lock(file_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_.reset();
    std::erase_if(completed_, [&](const Completed& completed) {
      return now - completed.at > kWindow || completed.token_digest == digest;
    });
    completed_.push_back({std::move(digest), now});
  }
  // A file that cannot be removed keeps the wait across a restart until its hour ends.
  if (!file_.empty()) (void)remove_sign_in_start(file_);
}

}  // namespace quorin
