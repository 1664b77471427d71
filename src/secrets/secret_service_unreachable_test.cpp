// Runs with a session bus address where nothing listens (set by CMake): every operation must
// answer with a message, and nothing may fall back to another store.

#include <gtest/gtest.h>

#include "secrets/secret_service_keychain.h"
#include "secrets/secret_store.h"

namespace quorin {
namespace {

TEST(SecretServiceUnreachable, EveryOperationAnswersWithAMessage) {
  SecretStore store(make_secret_service_keychain());
  auto read = store.read_quorin_api_token();
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("Could not read Quorin API token: ")) << read.error();
  EXPECT_GT(read.error().size(), std::string("Could not read Quorin API token: ").size());

  auto stored = store.set_quorin_session_token("session");
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().starts_with("Could not store Quorin session securely: "));
  auto cleared = store.clear_all_quorin_ai_credentials();
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(cleared.error().starts_with("Could not remove Quorin API token: "));

  // The failed read left the slot unloaded, and the failed write cached nothing.
  EXPECT_FALSE(store.read_quorin_session_token());
  EXPECT_FALSE(store.read_quorin_api_token());
}

}  // namespace
}  // namespace quorin
