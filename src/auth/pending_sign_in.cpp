#include "auth/pending_sign_in.h"

namespace quorin {

PendingSignIn::PendingSignIn(std::shared_ptr<const Env> env) : env_(std::move(env)) {}

void PendingSignIn::begin() {
  const auto now = env_->now();
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = now;
}

bool PendingSignIn::is_pending() const {
  const auto now = env_->now();
  std::lock_guard<std::mutex> lock(mutex_);
  return started_ && now - *started_ <= kWindow;
}

void PendingSignIn::end() {
  std::lock_guard<std::mutex> lock(mutex_);
  started_.reset();
}

}  // namespace quorin
