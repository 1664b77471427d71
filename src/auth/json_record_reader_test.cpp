/*
 * Checks the strict reading of gateway JSON through read_quorin_ai_usage and the reader itself: an
 * exact round-trip of a usage record, and the rejection of missing, null, wrong-type and
 * out-of-range members with the field named. It also checks the refusal of duplicate keys and of
 * deep nesting, and that a string value is not echoed in an error.
 */
#include "auth/json_record_reader.h"

#include <gtest/gtest.h>

#include "auth/quorin_ai_usage.h"

namespace quorin {
namespace {

// usageCount above monthlyLimit and a negative periodStart are both kept, since reading checks
// only types and ranges.
constexpr char kUsage[] =
    R"({"monthlyLimit":100,"usageCount":120,"remaining":5,"periodStart":-1,"periodEnd":1767225600000})";

TEST(QuorinAiUsage, ReadsAndWritesInFixedOrderWithoutChecks) {
  auto parsed = parse_gateway_json(kUsage);
  ASSERT_TRUE(parsed);
  auto usage = read_quorin_ai_usage(*parsed);
  ASSERT_TRUE(usage) << usage.error();
  EXPECT_EQ(usage->usage_count, 120u);  // beyond the limit: passed through
  EXPECT_EQ(usage->period_start, -1);
  // The written text equals the input byte for byte, so to_json emits the members in this same
  // order.
  EXPECT_EQ(to_json_text(usage->to_json()), kUsage);
}

TEST(QuorinAiUsage, RejectsMissingNullWrongTypeAndOutOfRange) {
  // Each case only needs its message to contain the needle; 4294967296 is one past the u32 maximum
  // and 9223372036854775808 one past the i64 maximum.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"monthlyLimit":1,"usageCount":1,"periodStart":0,"periodEnd":0})",
       "missing field `remaining`"},
      {R"({"monthlyLimit":null,"usageCount":1,"remaining":1,"periodStart":0,"periodEnd":0})",
       "monthlyLimit"},
      {R"({"monthlyLimit":4294967296,"usageCount":1,"remaining":1,"periodStart":0,"periodEnd":0})",
       "monthlyLimit"},
      {R"({"monthlyLimit":-1,"usageCount":1,"remaining":1,"periodStart":0,"periodEnd":0})",
       "monthlyLimit"},
      {R"({"monthlyLimit":1.0,"usageCount":1,"remaining":1,"periodStart":0,"periodEnd":0})",
       "monthlyLimit"},
      {R"({"monthlyLimit":1,"usageCount":"1","remaining":1,"periodStart":0,"periodEnd":0})",
       "usageCount"},
      {R"({"monthlyLimit":1,"usageCount":1,"remaining":1,"periodStart":9223372036854775808,"periodEnd":0})",
       "periodStart"},
      {R"([1,2])", "expected struct QuorinAiUsage"},
  };
  for (const auto& [text, needle] : cases) {
    auto parsed = parse_gateway_json(text);
    ASSERT_TRUE(parsed) << text;
    auto usage = read_quorin_ai_usage(*parsed);
    ASSERT_FALSE(usage) << text;
    EXPECT_NE(usage.error().find(needle), std::string::npos) << usage.error();
  }
}

TEST(JsonRecordReader, DuplicateKeysAreRejectedAtParse) {
  auto parsed = parse_gateway_json(R"({"title":"a","title":"b"})");
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().find("duplicate field `title`"), std::string::npos);
}

// Every gateway answer is read here, so none nested deeper than the limit reaches a copy.
TEST(JsonRecordReader, DeepNestingIsRejectedAtParse) {
  // 100000 levels is far past the 128-level limit, and both parse functions must return the same
  // message.
  const std::string deep = R"({"title":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  for (const auto& parsed : {parse_gateway_json(deep), parse_gateway_json_quietly(deep)}) {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "nested deeper than 128 levels.");
  }
}

TEST(JsonRecordReader, WrongStringValuesAreNotEchoed) {
  auto parsed = parse_gateway_json(R"({"n":"quorin_secret_value"})");
  ASSERT_TRUE(parsed);
  auto reader = JsonRecordReader::open(*parsed, "Example");
  ASSERT_TRUE(reader);
  // Asking for a u32 from a string member fails, and the message must describe the value only as a
  // string.
  auto n = reader->required_u32("n");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().find("quorin_secret_value"), std::string::npos) << n.error();
}

}  // namespace
}  // namespace quorin
