/*
 * Tests how processing results are recorded, on one stored file whose id the fixture takes at
 * construction. Helpers build OCR segments and an analysis with fixed fields, and `tag_names`
 * reads every tag link in the store as one comma-joined string. The tests cover replacing OCR
 * lines, rollback when a trigger refuses a write, merging an analysis into the metadata, tag
 * folding and reuse, non-object metadata, missing objects, and a second writer waiting for the
 * write lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sqlite/store_test_fixture.h"

namespace quorin {
namespace {

class ProcessingResults : public test_support::StoreTest {
 protected:
  ProcessingResults() : id_(store_file("Shot.png", "pixels").id) {}

  static OcrTextSegment segment(std::string text, int32_t order) {
    OcrTextSegment s;
    s.text = std::move(text);
    s.sort_order = order;
    return s;
  }

  // Token counts and cost are left unset, so their null handling is checked unless a test sets
  // them.
  static VisionAnalysisResult analysis(std::vector<std::string> tags) {
    VisionAnalysisResult result;
    result.title = "Lunch receipt";
    result.summary = "A receipt from lunch";
    result.tags = std::move(tags);
    result.detected_objects = {"receipt", "table"};
    result.visual_context = "a restaurant";
    result.content_type = "receipt";
    result.model = "vision-1";
    return result;
  }

  std::string tag_names() {
    // Joins tag names in normalized-name order over all links; the store holds one object, so
    // these are its tags. COALESCE turns no links into "".
    return query_text(
        "SELECT COALESCE(group_concat(t.name, ','), '') FROM (SELECT tags.name FROM "
        "memory_object_tags JOIN tags ON tags.id = tag_id ORDER BY tags.normalized_name) t");
  }

  std::string id_;
};

TEST_F(ProcessingResults, RecognisedTextReplacesTheLinesAndMarksReady) {
  auto first = segment("first line", 0);
  first.language = "en";
  first.confidence = 0.5;
  first.region = OrderedJson::parse(R"({"x":0.1,"y":0.2,"width":0.3,"height":0.4})");
  // The second segment is empty and has no optional fields, to check that it is stored with NULLs.
  auto stored = database_.persist_ocr_segments(id_, {first, segment("", 1)}, "first line");
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(stored->processing_status, "ready");
  EXPECT_EQ(stored->content_text, "first line");
  // The region comes back compact with its keys in byte order, not in the order they were parsed.
  EXPECT_EQ(query_text("SELECT region_json FROM memory_text_segments WHERE sort_order = 0"),
            R"({"height":0.4,"width":0.3,"x":0.1,"y":0.2})");
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_text_segments WHERE sort_order = 1 AND text = "
                      "'' AND language IS NULL AND confidence IS NULL AND region_json IS NULL"),
            1);
  EXPECT_EQ(database_.search_memory_objects("first", 5)->size(), 1u);

  // Persisting no segments clears the lines, and the object drops out of search for the old text.
  stored = database_.persist_ocr_segments(id_, {}, "");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_text_segments"), 0);
  EXPECT_EQ(stored->content_text, "");
  EXPECT_EQ(database_.search_memory_objects("first", 5)->size(), 0u);
}

TEST_F(ProcessingResults, AFailedRecognitionWriteLeavesNothingHalfDone) {
  ASSERT_TRUE(database_.persist_ocr_segments(id_, {segment("old", 0)}, "old").has_value());
  // The trigger refuses only the second insert, after "new" has already been written in the same
  // transaction.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON memory_text_segments WHEN NEW.text = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto result =
      database_.persist_ocr_segments(id_, {segment("new", 0), segment("boom", 1)}, "new boom");
  EXPECT_EQ(result.error(), "Could not persist OCR text segment: refused");
  // Neither "new" nor the new content text survived the failed run.
  EXPECT_EQ(query_text("SELECT group_concat(text) FROM memory_text_segments"), "old");
  EXPECT_EQ(query_text("SELECT content_text FROM memory_objects"), "old");
  // The connection takes a later write after the failed run.
  EXPECT_EQ(database_.mark_memory_object_failed(id_)->processing_status, "failed");
}

TEST_F(ProcessingResults, AnAnalysisMergesMetadataSetsTheSummaryAndLinksTags) {
  const int64_t before = current_timestamp_ms();
  // The first two tags fold to one, and the blank one is skipped, so one tag with the first
  // spelling remains.
  auto stored = database_.persist_vision_analysis(id_, analysis({"  Receipt ", "receipt", ""}));
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(stored->summary, "A receipt from lunch");
  EXPECT_EQ(stored->tags, std::vector<std::string>{"Receipt"});
  EXPECT_EQ(stored->processing_status, "processing");  // unchanged
  ASSERT_TRUE(stored->ai_analysis.has_value());
  EXPECT_EQ(stored->ai_analysis->title, "Lunch receipt");
  EXPECT_GE(stored->ai_analysis->analyzed_at, before);
  EXPECT_EQ(stored->ai_analysis->tokens_input, std::nullopt);
  EXPECT_EQ(stored->ai_analysis->estimated_cost_usd, std::nullopt);
  EXPECT_EQ(query_text("SELECT normalized_name FROM tags"), "receipt");
  const std::string metadata = query_text("SELECT metadata_json FROM memory_objects");
  // The AI keys are merged in next to the existing detectedBy and fileName keys, and the text
  // holds the keys in byte order.
  EXPECT_TRUE(metadata.starts_with(R"({"aiAnalysis":{"analyzedAt":)")) << metadata;
  EXPECT_TRUE(metadata.ends_with(
      R"("contentType":"receipt","detectedObjects":["receipt","table"],"estimatedCostUsd":null,)"
      R"("model":"vision-1","title":"Lunch receipt","tokensInput":null,"tokensOutput":null,)"
      R"("visualContext":"a restaurant"},"aiTitle":"Lunch receipt",)"
      R"("detectedBy":"folder_watcher","fileName":"Shot.png"})"))
      << metadata;
  EXPECT_EQ(database_.search_memory_objects("restaurant", 5)->size(), 1u);

  // A second analysis replaces the links; tag rows outlive them. Only ASCII letters fold.
  auto second = analysis({"Invoice", "\xc3\x84PFEL"});
  second.tokens_input = 12;
  second.estimated_cost_usd = 0.25;
  stored = database_.persist_vision_analysis(id_, second);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(tag_names(), "Invoice,\xc3\x84PFEL");
  // Three tag rows: the first analysis's receipt plus the two new ones.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM tags"), 3);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM tags WHERE normalized_name = '\xc3\x84pfel'"), 1);
  EXPECT_EQ(stored->ai_analysis->tokens_input, 12u);
  EXPECT_EQ(stored->ai_analysis->estimated_cost_usd, 0.25);
  // After the second analysis the summary is what matches "receipt".
  EXPECT_EQ(database_.search_memory_objects("receipt", 5)->front().matched_text,
            "A receipt from lunch");
}

TEST_F(ProcessingResults, AFailedTagStepRollsTheWholeAnalysisBack) {
  ASSERT_TRUE(database_.persist_vision_analysis(id_, analysis({"keep"})).has_value());
  const std::string metadata = query_text("SELECT metadata_json FROM memory_objects");
  // The trigger refuses the second tag's insert, after "fresh" was inserted and the first
  // analysis's links were removed.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON tags WHEN NEW.name = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto next = analysis({"fresh", "boom"});
  next.summary = "changed";
  EXPECT_EQ(database_.persist_vision_analysis(id_, next).error(), "Could not create tag: refused");
  // The first analysis's link is back, and the new summary and metadata were not written.
  EXPECT_EQ(tag_names(), "keep");
  EXPECT_EQ(query_text("SELECT summary FROM memory_objects"), "A receipt from lunch");
  EXPECT_EQ(query_text("SELECT metadata_json FROM memory_objects"), metadata);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM tags WHERE name = 'fresh'"), 0);
}

// Array metadata stays as it is, while the summary is still written.
TEST_F(ProcessingResults, NonObjectMetadataGetsNoAiKeys) {
  exec("UPDATE memory_objects SET metadata_json = '[1]'");
  auto stored = database_.persist_vision_analysis(id_, analysis({}));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(query_text("SELECT metadata_json FROM memory_objects"), "[1]");
  EXPECT_EQ(stored->summary, "A receipt from lunch");
}

TEST_F(ProcessingResults, MarksAndMissingObjects) {
  EXPECT_EQ(database_.mark_memory_object_processing(id_)->processing_status, "processing");
  // Marking a missing id fails only at the re-read.
  EXPECT_EQ(database_.mark_memory_object_failed("missing").error(),
            "Could not read saved MemoryObject: Query returned no rows");
  EXPECT_EQ(database_.persist_vision_analysis("missing", analysis({})).error(),
            "Could not read MemoryObject metadata: Query returned no rows");
}

TEST_F(ProcessingResults, AWriterWaitsForAnotherWritersLock) {
  Connection holder = connect();
  // The holder takes the write lock first, so the writer's BEGIN IMMEDIATE must wait within the
  // busy time-out.
  ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::atomic<bool> writing{false};
  std::atomic<bool> released{false};
  bool answered_after_release = false;
  Result<MemoryObjectRecord> stored = fail("not written");
  std::thread writer([&] {
    writing = true;
    stored = database_.persist_vision_analysis(id_, analysis({"tag"}));
    // Records whether the release had already been signalled when the writer returned.
    answered_after_release = released;
  });
  while (!writing) std::this_thread::yield();
  // The writer meets the held lock; a writer that did not wait would answer before the release.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Set before the COMMIT, so a writer that only returns once the lock is freed always sees true.
  released = true;
  sqlite3_exec(holder.get(), "COMMIT", nullptr, nullptr, nullptr);
  writer.join();
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_TRUE(answered_after_release);
  EXPECT_EQ(tag_names(), "tag");
}

}  // namespace
}  // namespace quorin
