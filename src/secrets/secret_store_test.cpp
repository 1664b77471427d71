/*
 * Tests SecretStore over a MemoryKeychain that counts each operation by kind and can be made to
 * fail per account. Each test checks both the message it gets back and how many keychain reads,
 * writes or deletes took place. The fixture builds a new keychain and store for every test, so the
 * slots start not loaded. Later tests put in backends that throw or that pause after each change.
 * These check the error wording, that concurrent first reads ask the keychain once, and that a
 * racing write and clear leave cache and keychain equal.
 */
#include "secrets/secret_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "secrets/memory_keychain.h"

namespace quorin {
namespace {

using Op = MemoryKeychain::Operation;

class SecretStoreTest : public ::testing::Test {
 protected:
  // Declared before store, so it is initialised first. The store holds this same keychain, so
  // tests can read the raw items and count the operations the store caused.
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  SecretStore store{keychain};
};

TEST_F(SecretStoreTest, ApiTokenFormIsCheckedAfterTrimming) {
  // "quorin_" is 7 bytes, so this is 23 bytes, one short of the 24-byte minimum; prefix23 + "b" is
  // the shortest accepted token.
  const std::string prefix23 = "quorin_" + std::string(16, 'a');  // 23 bytes
  struct Case {
    std::string token;
    std::string message;  // empty: accepted
  };
  // Only white space, U+3000 included, counts as empty. Padding does not lengthen a 23-byte token,
  // because length is measured after trimming. The prefix must match case-sensitively and at the
  // very start.
  const std::vector<Case> cases = {
      {"", "Enter a Quorin API token before saving."},
      {" \n\t\u3000", "Enter a Quorin API token before saving."},
      {prefix23, "That does not look like a valid Quorin API token."},
      {"  " + prefix23 + "  ", "That does not look like a valid Quorin API token."},
      {"QUORIN_" + std::string(20, 'a'), "That does not look like a valid Quorin API token."},
      {"xquorin_" + std::string(20, 'a'), "That does not look like a valid Quorin API token."},
      {prefix23 + "b", ""},
  };
  for (const auto& c : cases) {
    auto stored = store.set_quorin_api_token(c.token);
    if (c.message.empty()) {
      EXPECT_TRUE(stored) << c.token;
    } else {
      ASSERT_FALSE(stored) << c.token;
      EXPECT_EQ(stored.error(), c.message);
    }
  }
  // Every refused case is turned away before the keychain is touched, so the accepted last case is
  // the single write.
  EXPECT_EQ(keychain->call_count(Op::kWrite), 1);
}

TEST_F(SecretStoreTest, SettersTrimStoreAndCacheWithoutRereading) {
  const std::string token = "quorin_" + std::string(30, 'z');
  // Surrounding white space, \r\n included, is removed before the write, so the raw items below
  // hold the trimmed text.
  ASSERT_TRUE(store.set_quorin_api_token("\n  " + token + " \r\n"));
  ASSERT_TRUE(store.set_quorin_session_token("\t session-token \n"));
  ASSERT_TRUE(store.set_account_snapshot("  {\"signedIn\":true}  "));
  EXPECT_EQ(keychain->raw(quorin_token_entry()), token);
  EXPECT_EQ(keychain->raw(quorin_session_entry()), "session-token");
  EXPECT_EQ(keychain->raw(quorin_account_snapshot_entry()), "{\"signedIn\":true}");

  EXPECT_EQ(store.read_quorin_api_token().value(), token);
  EXPECT_EQ(store.read_quorin_session_token().value(), "session-token");
  EXPECT_EQ(store.read_account_snapshot().value(), "{\"signedIn\":true}");
  // No keychain read at all: each setter left its slot loaded with the value it wrote.
  EXPECT_EQ(keychain->call_count(Op::kRead), 0);
}

TEST_F(SecretStoreTest, EmptySessionAndSnapshotAreRefused) {
  EXPECT_EQ(store.set_quorin_session_token(" \n").error(), "Quorin session token is empty.");
  EXPECT_EQ(store.set_account_snapshot("").error(), "Account snapshot is empty.");
  EXPECT_EQ(keychain->total_calls(), 0);
}

TEST_F(SecretStoreTest, WriteFailuresCarryTheKeychainTextAndLeaveTheSlot) {
  keychain->put_raw(quorin_session_entry(), "old-session");
  // One read loads the session slot, so the failed write below has a cached value it could
  // replace.
  ASSERT_EQ(store.read_quorin_session_token().value(), "old-session");
  for (const char* account :
       {"quorin_api_token", "quorin_session_token", "quorin_account_snapshot"}) {
    // Every write of the three accounts now fails with the backend text "locked", which each
    // message carries after its own label.
    keychain->fail_operation(Op::kWrite, account, "locked");
  }
  EXPECT_EQ(store.set_quorin_api_token("quorin_" + std::string(20, 'a')).error(),
            "Could not store Quorin API token securely: locked");
  EXPECT_EQ(store.set_quorin_session_token("new").error(),
            "Could not store Quorin session securely: locked");
  EXPECT_EQ(store.set_account_snapshot("{}").error(),
            "Could not store account snapshot securely: locked");
  // The session slot still answers the old value, and the token read finds nothing: a failed write
  // caches nothing.
  EXPECT_EQ(store.read_quorin_session_token().value(), "old-session");
  EXPECT_EQ(store.read_quorin_api_token().value(), std::nullopt);
}

TEST_F(SecretStoreTest, ReadsAnswerFromTheSlotAfterTheFirstKeychainAccess) {
  keychain->put_raw(quorin_session_entry(), "  spaced session  ");
  keychain->put_raw(quorin_account_snapshot_entry(), " \n\t ");
  // Stored text with surrounding white space is returned as stored; a blank item reads as none
  // and stays in the keychain.
  EXPECT_EQ(store.read_quorin_session_token().value(), "  spaced session  ");
  EXPECT_EQ(store.read_account_snapshot().value(), std::nullopt);
  EXPECT_EQ(store.read_quorin_api_token().value(), std::nullopt);  // no item
  EXPECT_TRUE(keychain->raw(quorin_account_snapshot_entry()).has_value());
  // One read per entry, the absent token included: absence is cached like a value.
  EXPECT_EQ(keychain->call_count(Op::kRead), 3);

  // Another program changes the keychain: the slots keep answering.
  keychain->put_raw(quorin_token_entry(), "quorin_added_by_someone_else");
  keychain->remove_raw(quorin_session_entry());
  EXPECT_EQ(store.read_quorin_api_token().value(), std::nullopt);
  EXPECT_EQ(store.read_quorin_session_token().value(), "  spaced session  ");
  // Still three reads: neither the added token nor the removed session is noticed.
  EXPECT_EQ(keychain->call_count(Op::kRead), 3);
}

TEST_F(SecretStoreTest, FailedReadAsksTheKeychainAgainNextTime) {
  keychain->put_raw(quorin_token_entry(), "quorin_0123456789abcdefghij");
  keychain->fail_operation(Op::kRead, "quorin_api_token", "access denied");
  EXPECT_EQ(store.read_quorin_api_token().error(),
            "Could not read Quorin API token: access denied");
  // Passing nullopt lifts the injected failure. The failed read left the slot not loaded, so this
  // read goes to the keychain again, hence two reads.
  keychain->fail_operation(Op::kRead, "quorin_api_token", std::nullopt);
  EXPECT_EQ(store.read_quorin_api_token().value(), "quorin_0123456789abcdefghij");
  EXPECT_EQ(keychain->call_count(Op::kRead), 2);

  // \xFF never occurs in valid UTF-8. The test expects this item to read as a failure whose
  // message leaves out the stored text.
  keychain->put_raw(quorin_session_entry(), "bad \xFF utf8");
  auto read = store.read_quorin_session_token();
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("Could not read Quorin session: ")) << read.error();
  EXPECT_EQ(read.error().find("bad"), std::string::npos);
}

TEST_F(SecretStoreTest, ClearingAMissingItemSucceedsAndCachesAbsence) {
  // Deleting entries that never existed succeeds, and the slots then answer none without any read.
  EXPECT_TRUE(store.clear_quorin_api_token());
  EXPECT_TRUE(store.clear_quorin_session_token());
  EXPECT_EQ(store.read_quorin_api_token().value(), std::nullopt);
  EXPECT_EQ(store.read_quorin_session_token().value(), std::nullopt);
  EXPECT_EQ(keychain->call_count(Op::kRead), 0);
}

TEST_F(SecretStoreTest, ClearAllStopsAtTheFirstFailure) {
  ASSERT_TRUE(store.set_quorin_api_token("quorin_" + std::string(20, 'a')));
  ASSERT_TRUE(store.set_quorin_session_token("session"));
  ASSERT_TRUE(store.set_account_snapshot("{}"));
  // Clear-all goes API token, session, snapshot. The API delete fails first, so the other two
  // items stay and the token's slot keeps its value.
  keychain->fail_operation(Op::kDelete, "quorin_api_token", "item is locked");
  EXPECT_EQ(store.clear_all_quorin_ai_credentials().error(),
            "Could not remove Quorin API token: item is locked");
  EXPECT_TRUE(keychain->raw(quorin_session_entry()).has_value());
  EXPECT_TRUE(keychain->raw(quorin_account_snapshot_entry()).has_value());
  EXPECT_TRUE(store.read_quorin_api_token().value().has_value());

  keychain->fail_operation(Op::kDelete, "quorin_api_token", std::nullopt);
  keychain->fail_operation(Op::kDelete, "quorin_account_snapshot", "denied");
  EXPECT_EQ(store.clear_all_quorin_ai_credentials().error(),
            "Could not remove account snapshot: denied");
  EXPECT_FALSE(keychain->raw(quorin_token_entry()).has_value());
  EXPECT_FALSE(keychain->raw(quorin_session_entry()).has_value());

  keychain->fail_operation(Op::kDelete, "quorin_account_snapshot", std::nullopt);
  // The session item is already gone, yet its injected failure is reported, so the delete is
  // attempted whether or not an item exists.
  keychain->fail_operation(Op::kDelete, "quorin_session_token", "denied");
  EXPECT_EQ(store.clear_all_quorin_ai_credentials().error(),
            "Could not remove Quorin session: denied");
  keychain->fail_operation(Op::kDelete, "quorin_session_token", std::nullopt);

  ASSERT_TRUE(store.clear_all_quorin_ai_credentials());
  // After a full clear every slot is known absent, so the three reads below add nothing to this
  // count.
  const int reads = keychain->call_count(Op::kRead);
  EXPECT_EQ(store.read_quorin_api_token().value(), std::nullopt);
  EXPECT_EQ(store.read_quorin_session_token().value(), std::nullopt);
  EXPECT_EQ(store.read_account_snapshot().value(), std::nullopt);
  EXPECT_EQ(keychain->call_count(Op::kRead), reads);
}

TEST_F(SecretStoreTest, CopiesShareSlotsAndNewStoresStartUnloaded) {
  SecretStore copy = store;
  // The copy shares the original's slots, so a value cached through it answers the original's
  // read.
  copy.cache_secret(SecretSlot::QUORIN_SESSION_TOKEN_CACHE, "from-copy");
  EXPECT_EQ(store.read_quorin_session_token().value(), "from-copy");
  SecretStore fresh(keychain);
  EXPECT_EQ(fresh.read_quorin_session_token().value(), std::nullopt);
  // The one read is the fresh store's: its own slots start not loaded, even over the same
  // keychain.
  EXPECT_EQ(keychain->call_count(Op::kRead), 1);
}

// A backend that throws on every call.
class ThrowingKeychain final : public Keychain {
 public:
  // The what() text of a std::runtime_error, "backend exploded", appears in the write message
  // below.
  KeychainResult<void> write_password(const KeychainEntry&, std::string_view) override {
    throw std::runtime_error("backend exploded");
  }
  KeychainResult<std::string> read_password(const KeychainEntry&) override {
    throw std::bad_alloc();
  }
  // A thrown int is not a std::exception and yields the generic text instead.
  KeychainResult<void> delete_password(const KeychainEntry&) override { throw 42; }
};

TEST(SecretStoreBackend, ThrowingBackendGivesMessagesAndLeavesSlotsUsable) {
  SecretStore store(std::make_shared<ThrowingKeychain>());
  // The bad_alloc thrown inside the read still comes back as an error result, not an exception.
  auto read = store.read_quorin_api_token();
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("Could not read Quorin API token: ")) << read.error();
  EXPECT_EQ(store.set_quorin_session_token("s").error(),
            "Could not store Quorin session securely: backend exploded");
  EXPECT_EQ(store.clear_quorin_api_token().error(),
            "Could not remove Quorin API token: The keychain failed unexpectedly.");
  // The slot stayed unloaded and its lock usable.
  store.cache_secret(SecretSlot::QUORIN_API_TOKEN_CACHE, "cached");
  EXPECT_EQ(store.read_quorin_api_token().value(), "cached");
}

TEST_F(SecretStoreTest, ConcurrentFirstReadsAskTheKeychainOnce) {
  keychain->put_raw(quorin_token_entry(), "quorin_0123456789abcdefghij");
  // Sixteen threads race the first read of one entry. The slot's lock lets one of them read the
  // keychain, and the rest answer from the loaded slot.
  std::vector<std::thread> readers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 16; ++i) {
    readers.emplace_back([&] {
      if (store.read_quorin_api_token().value() == "quorin_0123456789abcdefghij") ++answered;
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(answered.load(), 16);
  EXPECT_EQ(keychain->call_count(Op::kRead), 1);
}

// A keychain that lingers after each change before it returns, as a real one's round trip does,
// which is where a write and a clear of one entry could cross.
class LingeringKeychain final : public Keychain {
 public:
  // Delegates to the fixture's MemoryKeychain, so raw items stay visible. Only the changing
  // operations pause, and only after the inner call has taken effect.
  explicit LingeringKeychain(std::shared_ptr<MemoryKeychain> inner) : inner_(std::move(inner)) {}
  KeychainResult<void> write_password(const KeychainEntry& entry,
                                      std::string_view password) override {
    auto written = inner_->write_password(entry, password);
    linger();
    return written;
  }
  KeychainResult<std::string> read_password(const KeychainEntry& entry) override {
    return inner_->read_password(entry);
  }
  KeychainResult<void> delete_password(const KeychainEntry& entry) override {
    auto deleted = inner_->delete_password(entry);
    linger();
    return deleted;
  }

 private:
  // The n-th change waits (n × 37) mod 300 microseconds: 0, 37, 74 and so on, with n = 9 wrapping
  // to 33.
  void linger() {
    // Changing lengths, so either side of a race is sometimes the slower one.
    std::this_thread::sleep_for(std::chrono::microseconds((calls_.fetch_add(1) * 37) % 300));
  }
  std::shared_ptr<MemoryKeychain> inner_;
  std::atomic<int> calls_{0};
};

TEST_F(SecretStoreTest, AWriteAndAClearOfOneEntryAtOnceLeaveCacheAndKeychainEqual) {
  // A second store with its own slots, over the pausing wrapper of the fixture's keychain.
  const SecretStore lingering{std::make_shared<LingeringKeychain>(keychain)};
  const std::string token = "quorin_race_token_0123456789abcdef";
  for (int round = 0; round < 200; ++round) {
    // Both threads spin on go, so their calls start as close together as the scheduler allows;
    // either may finish last.
    std::atomic<bool> go{false};
    std::thread writer([&] {
      while (!go.load()) std::this_thread::yield();
      EXPECT_TRUE(lingering.set_quorin_api_token(token));
    });
    std::thread clearer([&] {
      while (!go.load()) std::this_thread::yield();
      EXPECT_TRUE(lingering.clear_quorin_api_token());
    });
    go = true;
    writer.join();
    clearer.join();
    const auto cached = lingering.read_quorin_api_token();
    ASSERT_TRUE(cached);
    // Whichever call finished last, the cached answer must equal the raw item: the token, or none.
    ASSERT_EQ(*cached, keychain->raw(quorin_token_entry())) << "round " << round;
  }
}

}  // namespace
}  // namespace quorin
