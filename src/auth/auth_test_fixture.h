#pragma once
// The common ground of the account service tests: a fake gateway on 127.0.0.1, an in-memory
// keychain behind a fresh secret store, and the service over both (plus one whose gateway cannot
// be reached).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "auth/auth_service.h"
#include "secrets/memory_keychain.h"
#include "support/fake_gateway.h"

namespace quorin::auth_test {

using test_support::FakeGateway;
using test_support::ScriptedResponse;
using Op = MemoryKeychain::Operation;

// How long a test waits for a call that must not wait for a stalled body: far below the 8 and
// 15 seconds of the requests' time-outs, far above what the call takes.
inline constexpr std::chrono::seconds kWellBeforeTheTimeOut{5};

inline constexpr char kApiToken[] = "quorin_stored_api_token_0123456789";
inline constexpr char kNewApiToken[] = "quorin_new_device_token_0123456789";
inline constexpr char kSession[] = "stored-session-token";
inline constexpr char kUsageJson[] =
    R"({"monthlyLimit":100,"usageCount":3,"remaining":97,"periodStart":10,"periodEnd":20})";
inline const QuorinAiUsage kUsage{100, 3, 97, 10, 20};

// The registration answer for ada@example.com with the given API token.
inline std::string device_body(const std::string& api_token = kNewApiToken) {
  return fmt::format(R"({{"apiToken":"{}","user":{{"email":"ada@example.com","name":"Ada",)"
                     R"("email_verified":true,"created_at":1700000000000}},"usage":{}}})",
                     api_token, kUsageJson);
}
inline const AccountState kRegistered{true, "ada@example.com", "Ada", true, kUsage, 1700000000000};

inline std::string status_body() {
  return fmt::format(R"({{"usage":{},"createdAt":42}})", kUsageJson);
}
inline constexpr char kSessionBody[] =
    R"({"user":{"email":"grace@example.com","name":"Grace","emailVerified":true}})";
inline const AccountState kChecked{true, "grace@example.com", "Grace", true, kUsage, 42};

// A signed-in snapshot as the keychain would hold it.
inline const AccountState kSnapshot{true, "snap@example.com", "Snap", false, std::nullopt, 5};

// Clocks that stand still until the test moves them.
class SteppedClock final : public Env {
 public:
  Clock::time_point now() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  WallClock::time_point wall_now() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return WallClock::time_point(
        std::chrono::duration_cast<WallClock::duration>(now_.time_since_epoch()));
  }
  void sleep_for(Clock::duration duration) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += duration;
  }
  void wait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock) const override {
    changed.wait(lock);
  }
  void wait_for(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                Clock::duration) const override {
    changed.wait_for(lock, std::chrono::milliseconds(1));
  }
  Status start_detached_thread(std::function<void()> body) const override {
    return system_env()->start_detached_thread(std::move(body));
  }
  void advance(Clock::duration duration) { sleep_for(duration); }

 private:
  mutable std::mutex mutex_;
  mutable Clock::time_point now_ = Clock::time_point() + std::chrono::hours(24);
};

class AuthTest : public ::testing::Test {
 protected:
  void store(const KeychainEntry& entry, const std::string& value) {
    keychain->put_raw(entry, value);
  }
  void store_api_token() { store(quorin_token_entry(), kApiToken); }
  void store_session() { store(quorin_session_entry(), kSession); }
  void store_snapshot(const AccountState& state = kSnapshot) {
    store(quorin_account_snapshot_entry(), to_json_text(state.to_json()));
  }
  std::optional<std::string> raw(const KeychainEntry& entry) const { return keychain->raw(entry); }

  std::string url(const std::string& path) const { return gateway.base_url() + path; }

  FakeGateway gateway;
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  SecretStore secrets{keychain};
  AuthService service{gateway.base_url(), secrets};
  // Nothing listens on port 1 of the loopback address: every request is refused at once.
  AuthService offline{"http://127.0.0.1:1", secrets};
};

}  // namespace quorin::auth_test
