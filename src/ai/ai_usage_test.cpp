/*
 * Tests quorin_ai_status and fetch_usage against a FakeGateway and an in-memory keychain. Signed
 * out, the status is answered without any request. Signed in, the usage is copied and the token
 * goes out as a Bearer header. Each way a usage request can fail yields its own message prefix,
 * and none of them contains the token. A keychain that cannot be read, or a port with nothing
 * behind it, gives its own outcome. The fixture builds a fresh service for each call, so a case
 * can shorten the usage time-out.
 */
#include <gtest/gtest.h>

#include "ai/vision_analysis_service.h"
#include "core/json.h"
#include "secrets/memory_keychain.h"
#include "support/fake_gateway.h"

namespace quorin {
namespace {

using test_support::FakeGateway;
using test_support::ScriptedResponse;

constexpr char kToken[] = "quorin_usage_token_0123456789";
constexpr char kUsageBody[] =
    R"({"plan":"free","usage":{"monthlyLimit":50,"usageCount":70,"remaining":9,
        "periodStart":1764547200000,"periodEnd":1767225600000,"extra":true}})";

class AiUsageTest : public ::testing::Test {
 protected:
  // Vision time-out 10 s, usage time-out as given; the never-answering case passes 1 so the test
  // ends after about a second rather than ten.
  VisionAnalysisService service(uint64_t usage_seconds = 10) const {
    return VisionAnalysisService(gateway.base_url(), secrets, {10, usage_seconds});
  }
  void sign_in() { ASSERT_TRUE(secrets.set_quorin_api_token(kToken)); }

  FakeGateway gateway;
  // Each test gets its own empty MemoryKeychain, so every test starts signed out until sign_in
  // stores kToken.
  SecretStore secrets{std::make_shared<MemoryKeychain>()};
};

TEST_F(AiUsageTest, SignedOutStatusIsAnsweredWithoutARequest) {
  auto status = quorin_ai_status(service());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(to_json_text(status->to_json()),
            R"({"configured":false,"monthlyLimit":null,"usageCount":null,"remaining":null,)"
            R"("periodStart":null,"periodEnd":null})");
  EXPECT_EQ(gateway.request_count(), 0u);
}

// The body is deliberately inconsistent (usageCount 70 over a limit of 50, remaining 9): the
// status copies the numbers unchecked, and drops "plan" and "extra".
TEST_F(AiUsageTest, SignedInStatusCopiesTheUsageAsItCame) {
  sign_in();
  gateway.on("GET", "/v1/usage", ScriptedResponse::json(200, kUsageBody));
  auto status = quorin_ai_status(service());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(to_json_text(status->to_json()),
            R"({"configured":true,"monthlyLimit":50,"usageCount":70,"remaining":9,)"
            R"("periodStart":1764547200000,"periodEnd":1767225600000})");
  const auto sent = gateway.requests_to("GET", "/v1/usage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_TRUE(sent[0].body.empty());
}

// Messages by cause: no answer within 1 s, a body cut off midway, an HTTP error status, and JSON
// missing, null or duplicated members; the null case checks only the prefix.
TEST_F(AiUsageTest, EachFailureHasItsOwnMessage) {
  sign_in();
  struct Case {
    ScriptedResponse response;
    uint64_t timeout;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {ScriptedResponse::never_answer(), 1, "Could not fetch Quorin AI usage: "},
      {ScriptedResponse::close_mid_body(200, kUsageBody), 10,
       "Could not read Quorin AI usage response: "},
      {ScriptedResponse::json(401, R"({"error":"Invalid API token"})"), 10,
       "Quorin returned 401: Invalid API token"},
      {ScriptedResponse::json(200, R"({"usage":{"monthlyLimit":1,"usageCount":1,
         "periodStart":0,"periodEnd":0}})"),
       10, "Could not parse Quorin AI usage response: missing field `remaining`"},
      {ScriptedResponse::json(200, R"({"usage":null})"), 10,
       "Could not parse Quorin AI usage response: "},
      {ScriptedResponse::json(200, R"({"plan":"free"})"), 10,
       "Could not parse Quorin AI usage response: missing field `usage`"},
      {ScriptedResponse::json(200, R"({"usage":{},"usage":{}})"), 10,
       "Could not parse Quorin AI usage response: duplicate field `usage`"},
  };
  for (const auto& c : cases) {
    gateway.on("GET", "/v1/usage", c.response);
    auto status = quorin_ai_status(service(c.timeout));
    ASSERT_FALSE(status) << c.prefix;
    EXPECT_TRUE(status.error().starts_with(c.prefix)) << status.error();
    // Whatever the failure, the message must never contain the token itself.
    EXPECT_EQ(status.error().find(kToken), std::string::npos);
  }
  // A rejected token stays where it is.
  EXPECT_EQ(secrets.read_quorin_api_token().value(), kToken);
}

// A keychain read failure is reported by fetch_usage, but quorin_ai_status treats it as not
// configured, so no request is made.
TEST_F(AiUsageTest, FetchWithoutTokenOrWithUnreadableKeychain) {
  EXPECT_EQ(service().fetch_usage().error(), "Quorin AI is not connected.");
  auto failing = std::make_shared<MemoryKeychain>();
  failing->fail_operation(MemoryKeychain::Operation::kRead, "quorin_api_token", "denied");
  VisionAnalysisService locked(gateway.base_url(), SecretStore(failing));
  EXPECT_EQ(locked.fetch_usage().error(), "Could not read Quorin API token: denied");
  auto status = quorin_ai_status(locked);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->configured);
  EXPECT_EQ(gateway.request_count(), 0u);
}

TEST_F(AiUsageTest, OfflineFailsWithTheFetchMessage) {
  sign_in();
  // The gateway is destroyed when the lambda returns, leaving a port expected to refuse the
  // connection.
  const int closed_port = [] {
    FakeGateway closed;
    return closed.port();
  }();
  VisionAnalysisService offline("http://127.0.0.1:" + std::to_string(closed_port), secrets);
  auto status = quorin_ai_status(offline);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("Could not fetch Quorin AI usage: ")) << status.error();
}

}  // namespace
}  // namespace quorin
