// Text extraction, analysis on request and the AI status, against a fake gateway on 127.0.0.1.

#include "e2e_fixture.h"
#include "support/fake_gateway.h"

namespace quorin::e2e {
namespace {

using namespace std::chrono_literals;

// Passed at start; its presence alone makes the AI count as configured.
constexpr char kApiToken[] = "quorin_e2e_api_token_0123456789";

class AnalysisE2e : public E2eTest {
 protected:
  void start_signed_in() { start({"--gateway", gateway_.base_url(), "--api-token", kApiToken}); }

  test_support::FakeGateway gateway_;
};

// Runs without a gateway; text extraction needs none.
TEST_F(AnalysisE2e, ExtractTextReadsAnImageGivenAsObjectOrPair) {
  const auto path = drop_screenshot(temp_.path(), "note.png", "QUARTERLY FORECAST", 1h);
  start();
  for (const OrderedJson& command :
       {OrderedJson{{"localPath", path.string()}, {"mimeType", "image/png"}},
        OrderedJson::array({path.string(), nullptr})}) {
    const Answer answer = harness().call("extract_text", {{"command", command}});
    ASSERT_TRUE(answer.ok) << answer.error();
    std::string text;
    // The segments are joined and searched for a substring, so how the text is split into segments
    // does not matter.
    for (const auto& segment : answer.value["segments"]) text += segment["text"].get<std::string>();
    EXPECT_NE(text.find("FORECAST"), std::string::npos) << to_json_text(answer.value);
  }
  // An array form allows at most two elements, the path and a null.
  EXPECT_EQ(
      harness().call("extract_text", {{"command", {path.string(), nullptr, nullptr}}}).error(),
      "invalid args `command` for command `extract_text`: invalid length 3, expected fewer "
      "elements in array");
  const Answer missing =
      harness().call("extract_text", {{"command", {{"localPath", (temp_ / "none.png").string()}}}});
  EXPECT_FALSE(missing.ok);
}

// The gateway answer is scripted before start, but it is only requested when the command asks for
// it.
TEST_F(AnalysisE2e, AnalysisOnRequestMarksReportsAndStoresTheGatewaysAnswer) {
  gateway_.on("POST", "/v1/vision/analyze",
              test_support::ScriptedResponse::json(200, R"({"title":"Invoice from ACME",
                  "summary":"An invoice total.","tags":["finance","invoice"],
                  "detectedObjects":["text"],"visualContext":"document","contentType":"invoice",
                  "model":"vision-1","tokensInput":10,"tokensOutput":5,"estimatedCostUsd":0.01})"));
  drop_screenshot(shots(), "Bill.png", "INVOICE TOTAL", 1h);
  start_signed_in();
  const std::string id = configure_and_wait(1)[0]["id"];
  ASSERT_EQ(gateway_.request_count(), 0u);  // existing files are not analysed at start

  // Sent rather than called, so the order of the output lines can be compared afterwards.
  const int call = harness().send("analyze_memory_object", {{"memoryObjectId", id}});
  const auto answer = harness().wait_answer(call);
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->error() : "no answer");
  EXPECT_EQ(answer->value["processingStatus"], "processing");
  const auto lines = harness().lines();
  const auto marked = std::find_if(lines.begin(), lines.end(), [&](const OrderedJson& line) {
    return line.value("event", "") == "memory-object-updated" && line["payload"] == answer->value;
  });
  const auto answered = std::find_if(lines.begin(), lines.end(), [&](const OrderedJson& line) {
    return line.value("id", 0) == call;
  });
  // The "processing" update event must be written before the command's answer.
  EXPECT_LT(marked, answered);

  const auto completed =
      harness().wait_event("memory-object-ai-analysis-completed",
                           [&](const OrderedJson& p) { return p["memoryObjectId"] == id; });
  ASSERT_TRUE(completed.has_value());
  // After completion, the record carries the gateway's summary and title and is back to "ready".
  const Answer stored = harness().call("get_memory_object", {{"memoryObjectId", id}});
  EXPECT_EQ(stored.value["summary"], "An invoice total.");
  EXPECT_EQ(stored.value["aiAnalysis"]["title"], "Invoice from ACME");
  EXPECT_EQ(stored.value["processingStatus"], "ready");
  const auto requests = gateway_.requests_to("POST", "/v1/vision/analyze");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + kApiToken);

  EXPECT_TRUE(harness().call("app_status").value["ai_configured"].get<bool>());
}

// The first run has no API token and the second one has; neither may reach the gateway.
TEST_F(AnalysisE2e, AnalysisRefusesWithoutTokenAndForMissingFilesAndChangesNothing) {
  const auto path = drop_screenshot(shots(), "Bill.png", "INVOICE TOTAL", 1h);
  {
    start();
    const OrderedJson before = configure_and_wait(1)[0];
    // The refusal must leave the record exactly as it was before.
    EXPECT_EQ(harness().call("analyze_memory_object", {{"memoryObjectId", before["id"]}}).error(),
              "Quorin AI is not connected.");
    EXPECT_EQ(harness().call("get_memory_object", {{"memoryObjectId", before["id"]}}).value,
              before);
    harness().finish();
  }
  start_signed_in();
  const OrderedJson record = harness().call("list_memory_objects").value[0];
  const std::string id = record["id"];
  std::filesystem::remove(path);
  // The message quotes the stored localPath, and the status stays "ready" instead of turning to
  // "processing".
  EXPECT_EQ(harness().call("analyze_memory_object", {{"memoryObjectId", id}}).error(),
            "Image file was not found at " + record["localPath"].get<std::string>() + ".");
  EXPECT_EQ(harness().call("get_memory_object", {{"memoryObjectId", id}}).value["processingStatus"],
            "ready");
  EXPECT_FALSE(harness().call("analyze_memory_object", {{"memoryObjectId", "no-such-id"}}).ok);
  EXPECT_EQ(gateway_.request_count(), 0u);
}

TEST_F(AnalysisE2e, AiStatusRunsAsATaskAndReportsUsageOrNulls) {
  start();
  const Answer signed_out = harness().call("quorin_ai_status");
  ASSERT_TRUE(signed_out.ok) << signed_out.error();
  EXPECT_EQ(to_json_text(signed_out.value),
            R"({"configured":false,"monthlyLimit":null,"usageCount":null,"remaining":null,)"
            R"("periodStart":null,"periodEnd":null})");
  harness().finish();

  // Scripted before the second start, which has an API token, so the usage request goes to the
  // fake gateway.
  gateway_.on("GET", "/v1/usage",
              test_support::ScriptedResponse::json(
                  200, R"({"usage":{"monthlyLimit":100,"usageCount":7,"remaining":93,)"
                       R"("periodStart":1700000000000,"periodEnd":1702592000000}})"));
  start_signed_in();
  // An unknown extra argument is accepted and ignored.
  const Answer signed_in = harness().call("quorin_ai_status", {{"ignored", 1}});
  ASSERT_TRUE(signed_in.ok) << signed_in.error();
  EXPECT_EQ(to_json_text(signed_in.value),
            R"({"configured":true,"monthlyLimit":100,"usageCount":7,"remaining":93,)"
            R"("periodStart":1700000000000,"periodEnd":1702592000000})");
}

// The usage request never gets an answer, so finish has to wait for that task to end.
TEST_F(AnalysisE2e, EndOfInputWaitsForTasksStillRunning) {
  gateway_.on("GET", "/v1/usage", test_support::ScriptedResponse::never_answer());
  start_signed_in();
  const int call = harness().send("quorin_ai_status");
  const int quick = harness().send("watcher_status");
  EXPECT_EQ(harness().finish(), 0);
  // A zero wait after finish shows that both answers were written before finish returned. The slow
  // one is an error, and rfind with position 0 checks its prefix.
  const auto status = harness().wait_answer(call, 0ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->error().rfind("Could not fetch Quorin AI usage: ", 0), 0u) << status->error();
  EXPECT_TRUE(harness().wait_answer(quick, 0ms).has_value());
}

}  // namespace
}  // namespace quorin::e2e
