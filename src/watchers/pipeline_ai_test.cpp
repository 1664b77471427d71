// The recognition and AI steps of a run and their failure paths, with their event order.

#include <fstream>

#include "watchers/pipeline_test_fixture.h"
#include "watchers/processing_runs.h"

namespace quorin::test_support {
namespace {

namespace fs = std::filesystem;

// The names of the record, error and AI events that concern one object (errors carry no id, so
// every error is kept), in emission order.
std::vector<std::string> story(const std::vector<RecordedEvent>& events, const std::string& id) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.name == "folder-watcher-error") {
      out.push_back(e.name);
    } else if ((e.name == "memory-object-created" || e.name == "memory-object-updated") &&
               e.payload.value("id", "") == id) {
      // Each record event becomes its name plus the status it carried, for example
      // memory-object-updated:ready, so one comparison checks both the order and the status
      // changes.
      out.push_back(e.name + ":" + e.payload.value("processingStatus", ""));
    } else if (e.name.rfind("memory-object-ai-analysis-", 0) == 0 &&
               e.payload.value("memoryObjectId", "") == id) {
      // The name test above is a prefix test: rfind from position 0 can only match at the start,
      // so every AI-analysis event name with that prefix passes.
      out.push_back(e.name);
    }
  }
  return out;
}

bool has_event(const std::vector<RecordedEvent>& events, const std::string& name) {
  for (const auto& e : events) {
    if (e.name == name) return true;
  }
  return false;
}

TEST_F(PipelineTest, AFailedAiRequestMarksTheObjectFailedAndKeepsItsText) {
  sign_in();
  // The gateway answers every analysis request with a server error; the message in its body must
  // reach the error event.
  gateway_.on("POST", "/v1/vision/analyze",
              ScriptedResponse::json(500, R"({"error":"Model overloaded"})"));
  ASSERT_TRUE(start());
  drop_image("shot.png", "Quarterly report");
  ASSERT_TRUE(
      wait_for([](const auto& e) { return has_event(e, "memory-object-ai-analysis-failed"); }));
  const std::string id = created_ids("shot.png").at(0);
  const auto events = sink_->events();
  // The object becomes ready once its text is read, then failed when the analysis fails. That
  // status update goes out before the error and before the AI failure event.
  EXPECT_EQ(story(events, id),
            (std::vector<std::string>{"memory-object-created:processing",
                                      "memory-object-updated:ready", "memory-object-updated:failed",
                                      "folder-watcher-error", "memory-object-ai-analysis-failed"}));
  const auto errors = sink_->payloads("folder-watcher-error");
  const auto failed = sink_->payloads("memory-object-ai-analysis-failed");
  ASSERT_EQ(errors.size(), 1u);
  const std::string message = errors[0];
  EXPECT_NE(message.find("Model overloaded"), std::string::npos) << message;
  // The failure event carries the same message as the error event, with its fields in this order.
  EXPECT_EQ(failed[0].dump(), OrderedJson({{"memoryObjectId", id}, {"message", message}}).dump());
  const MemoryObjectRecord record = read(id);
  EXPECT_EQ(record.processing_status, "failed");
  // A failed analysis leaves the recognised text stored.
  EXPECT_NE(record.content_text.find("report"), std::string::npos) << record.content_text;
}

TEST_F(PipelineTest, AnAnalysisThatCannotBeStoredIsReportedEvenWhenMarkingFailsToo) {
  sign_in();
  // The object disappears while the gateway answers: storing the analysis and marking the
  // object failed both fail, so the error of marking, the error and the AI failure go out.
  auto first = std::make_shared<std::atomic<bool>>(true);
  // exchange(false) returns true only on the first request, so the object is deleted once even if
  // the handler is called again.
  gateway_.on("POST", "/v1/vision/analyze", [this, first](const RecordedRequest&) {
    if (first->exchange(false)) {
      const auto created = sink_->payloads("memory-object-created");
      EXPECT_TRUE(database_.hard_delete_memory_object(created.at(0).value("id", "")));
    }
    return ScriptedResponse::json(200, analysis_body("Gone"));
  });
  ASSERT_TRUE(start());
  drop_image("vanishing.png", "Vanishing record");
  ASSERT_TRUE(
      wait_for([](const auto& e) { return has_event(e, "memory-object-ai-analysis-failed"); }));
  const std::string id = created_ids("vanishing.png").at(0);
  EXPECT_EQ(story(sink_->events(), id),
            (std::vector<std::string>{"memory-object-created:processing",
                                      "memory-object-updated:ready", "folder-watcher-error",
                                      "folder-watcher-error", "memory-object-ai-analysis-failed"}));
  const auto errors = sink_->payloads("folder-watcher-error");
  ASSERT_EQ(errors.size(), 2u);
  // Only the fixed prefix of each message is checked, not the text that follows the colon.
  EXPECT_EQ(errors[0].get<std::string>().rfind("Could not read saved MemoryObject: ", 0), 0u)
      << errors[0];
  EXPECT_EQ(errors[1].get<std::string>().rfind("Could not read MemoryObject metadata: ", 0), 0u)
      << errors[1];
}

TEST_F(PipelineTest, AnImageThatCannotBeRecognisedGivesOneErrorAndStatusFailed) {
  sign_in();
  ASSERT_TRUE(start());
  // Written in staging and renamed in, so the watched folder only ever holds the complete file.
  std::ofstream(staging_.path() / "broken.png") << "this is not a png image at all";
  fs::rename(staging_.path() / "broken.png", folder_ / "broken.png");
  ASSERT_TRUE(wait_for([](const auto& e) { return has_event(e, "folder-watcher-error"); }));
  ASSERT_TRUE(wait_until_idle());
  const std::string id = created_ids("broken.png").at(0);
  EXPECT_EQ(story(sink_->events(), id),
            (std::vector<std::string>{"memory-object-created:processing", "folder-watcher-error"}));
  const std::string message = sink_->payloads("folder-watcher-error").at(0);
  EXPECT_EQ(message.rfind("Vision OCR failed for " + (folder_ / "broken.png").string() + ": ", 0),
            0u)
      << message;
  EXPECT_EQ(read(id).processing_status, "failed");
  // Recognition failed, so no analysis request reached the gateway.
  EXPECT_EQ(gateway_.request_count(), 0u);
}

TEST_F(PipelineTest, AnImageWithoutTextIsReadyWithEmptyTextAndStillAnalysed) {
  sign_in();
  ASSERT_TRUE(start());
  // A single space as text, so recognition finds nothing to keep.
  drop_image("blank.png", " ");
  ASSERT_TRUE(
      wait_for([](const auto& e) { return has_event(e, "memory-object-ai-analysis-completed"); }));
  const std::string id = created_ids("blank.png").at(0);
  const MemoryObjectRecord record = read(id);
  EXPECT_EQ(record.content_text, "");
  EXPECT_EQ(record.processing_status, "ready");
  // The analysis still runs, and it sends the empty text as contentText.
  EXPECT_EQ(Json::parse(gateway_.requests().at(0).body)["contentText"], "");
}

TEST_F(PipelineTest, TwoRequestedAnalysesOfOneObjectRunTwoCompleteRuns) {
  ASSERT_TRUE(start());
  drop_image("asked.png", "Asked twice");
  ASSERT_TRUE(wait_until_settled("asked.png"));
  ASSERT_TRUE(wait_until_idle());
  const std::string id = created_ids("asked.png").at(0);
  // Signing in only after the first run settled leaves the two runs queued below as the only
  // gateway requests, which is why exactly two are expected.
  sign_in();
  auto marked = database_.mark_memory_object_processing(id);
  ASSERT_TRUE(marked) << marked.error();
  // The same object is queued twice by hand; each queued run must complete on its own, not merge
  // into the other.
  enqueue_memory_object_processing(app_, database_, folder_ / "asked.png", *marked, ai_);
  enqueue_memory_object_processing(app_, database_, folder_ / "asked.png", *marked, ai_);
  ASSERT_TRUE(wait_for([](const auto& events) {
    int completed = 0;
    for (const auto& e : events) completed += e.name == "memory-object-ai-analysis-completed";
    return completed == 2;
  }));
  EXPECT_EQ(gateway_.requests_to("POST", "/v1/vision/analyze").size(), 2u);
  const MemoryObjectRecord record = read(id);
  EXPECT_EQ(record.processing_status, "ready");
  ASSERT_TRUE(record.ai_analysis.has_value());
  EXPECT_EQ(record.ai_analysis->title, "Invoice screenshot");
}

TEST(ContentText, TrimsLinesAndLeavesOutBlankOnes) {
  std::vector<OcrTextSegment> segments(4);
  segments[0].text = "  Total\u00a0";
  segments[1].text = " \t ";
  segments[2].text = "";
  segments[3].text = "42 EUR\n";
  // Each segment is trimmed of spaces, tabs, a no-break space and newlines. Segments left empty
  // are dropped, and the rest are joined with newlines.
  EXPECT_EQ(content_text_from_segments(segments), "Total\n42 EUR");
  // No segments give empty text.
  EXPECT_EQ(content_text_from_segments({}), "");
}

}  // namespace
}  // namespace quorin::test_support
