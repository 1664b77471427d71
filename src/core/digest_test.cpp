/*
 * Checks the hashing, Base64, UUID and time helpers against fixed expected values and the shapes
 * they must have.
 */
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/sha256.h"
#include "core/time.h"
#include "core/uuid.h"

namespace quorin {
namespace {

TEST(Sha256, HashesEmptyAndChunkedInputLikeOneShot) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 hasher;
  // Feeding "ab" and then "c" must give the same digest as hashing "abc" in one call.
  hasher.update("ab");
  hasher.update("c");
  EXPECT_EQ(hasher.hex_digest(), sha256_hex("abc"));
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Base64, EncodesWithPaddingOnOneLine) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  const std::string long_input(1000, 'x');
  EXPECT_EQ(base64_encode(long_input).find('\n'), std::string::npos);
  // 1000 bytes encode to 4 * ((1000 + 2) / 3) = 4 * 334 = 1336 characters, with no line breaks.
  EXPECT_EQ(base64_encode(long_input).size(), 1336u);
}

TEST(Uuid, IsLowerCaseVersionFour) {
  const std::string id = new_uuid_v4();
  ASSERT_EQ(id.size(), 36u);
  // The 36 characters are 32 hex digits plus 4 dashes. Position 14 holds the version digit and
  // position 19 the variant, one of 8, 9, a or b.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-');
  EXPECT_NE(new_uuid_v4(), id);
}

TEST(Time, ConvertsToMillisecondsAndRejectsTimesBeforeTheEpoch) {
  using namespace std::chrono;
  // 123,999,999 ns truncates to 123 ms; it is not rounded up to 124.
  const system_clock::time_point t{seconds(1700000000) + nanoseconds(123'999'999)};
  EXPECT_EQ(unix_time_ms(t), 1700000000123);
  EXPECT_EQ(unix_time_ms(system_clock::time_point{} - seconds(1)), std::nullopt);
  EXPECT_GT(now_ms(), 1700000000000);
}

}  // namespace
}  // namespace quorin
