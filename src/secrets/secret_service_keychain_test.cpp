// Runs against a real Secret Service on a private session bus (scripts/test-session.sh
// --keyring). Without QUORIN_KEYRING_TESTS=1 the tests are skipped, so a developer's own keyring
// is never touched, and fail under CI (CI set); with it, an unreachable Secret Service is a
// failure.

#include "secrets/secret_service_keychain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "secrets/secret_store.h"

namespace quorin {
namespace {

class SecretServiceKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* enabled = std::getenv("QUORIN_KEYRING_TESTS");
    if (enabled == nullptr || std::string(enabled) != "1") {
      if (std::getenv("CI") != nullptr) {
        FAIL() << "no private keyring under CI: run the tests through scripts/test-session.sh "
                  "--keyring";
      }
      GTEST_SKIP() << "needs a private keyring: run through scripts/test-session.sh --keyring";
    }
    keychain = make_secret_service_keychain();
    // Start each test without the three items.
    for (const auto& entry :
         {quorin_token_entry(), quorin_session_entry(), quorin_account_snapshot_entry()}) {
      auto removed = keychain->delete_password(entry);
      ASSERT_TRUE(removed || removed.error().is_missing())
          << "the Secret Service is not reachable: " << removed.error().text;
    }
  }

  std::shared_ptr<Keychain> keychain;
};

TEST_F(SecretServiceKeychainTest, WritesReadsReplacesAndDeletesTheThreeEntries) {
  const std::string api_token = "quorin_" + std::string(24, 'k');
  const std::string snapshot = "{\"signedIn\":true,\"name\":\"J\xC3\xBCrgen\"}";
  {
    SecretStore store(keychain);
    ASSERT_TRUE(store.set_quorin_api_token(api_token));
    ASSERT_TRUE(store.set_quorin_session_token(" first-session "));
    ASSERT_TRUE(store.set_account_snapshot(snapshot));
    ASSERT_TRUE(store.set_quorin_session_token("second-session"));  // replaces the item
  }
  // A fresh store has empty slots and reads the keychain itself.
  SecretStore store(keychain);
  EXPECT_EQ(store.read_quorin_api_token().value(), api_token);
  EXPECT_EQ(store.read_quorin_session_token().value(), "second-session");
  EXPECT_EQ(store.read_account_snapshot().value(), snapshot);

  ASSERT_TRUE(store.clear_all_quorin_ai_credentials());
  for (const auto& entry :
       {quorin_token_entry(), quorin_session_entry(), quorin_account_snapshot_entry()}) {
    auto read = keychain->read_password(entry);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is_missing()) << read.error().text;
  }
  SecretStore after(keychain);
  EXPECT_EQ(after.read_quorin_api_token().value(), std::nullopt);
}

TEST_F(SecretServiceKeychainTest, MissingItemsAreToldApartFromFailures) {
  auto read = keychain->read_password(quorin_session_entry());
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is_missing());
  auto removed = keychain->delete_password(quorin_session_entry());
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().is_missing());
  EXPECT_TRUE(SecretStore(keychain).clear_quorin_session_token());
}

TEST_F(SecretServiceKeychainTest, ItemsOfOtherServicesAreLeftAlone) {
  const KeychainEntry other{"app.quorin.desktop.other", "quorin_api_token"};
  ASSERT_TRUE(keychain->write_password(other, "other value"));
  ASSERT_TRUE(SecretStore(keychain).clear_quorin_api_token());
  EXPECT_EQ(keychain->read_password(other).value(), "other value");
  EXPECT_TRUE(keychain->delete_password(other));
}

}  // namespace
}  // namespace quorin
