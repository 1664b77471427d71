/*
 * Checks the records' JSON. `ai_analysis_from_metadata` needs only a string title and lets every
 * other field fall back separately. `to_json` writes every key in order with null for absent
 * values. `write_json` produces the text of `to_json` for each record, both alone and inside an
 * array. The inputs reach into edge cases: text that needs escaping, bytes outside ASCII, extreme
 * integers, NaN, infinity, negative zero and very small doubles.
 */
#include "model/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json.h"

namespace quorin {
namespace {

// Each of these texts is rejected at a different step: it does not parse, it is not an object, it
// has no `aiAnalysis`, `aiAnalysis` is not an object, it has no title, or the title is not a
// string. An empty title string is still accepted.
TEST(AiAnalysisFromMetadata, NeedsAStringTitle) {
  for (const char* metadata :
       {"not json", "[]", R"({"detectedBy":"folder_watcher"})", R"({"aiAnalysis":"x"})",
        R"({"aiAnalysis":{"model":"m"}})", R"({"aiAnalysis":{"title":7}})"}) {
    EXPECT_FALSE(ai_analysis_from_metadata(metadata).has_value()) << metadata;
  }
  EXPECT_TRUE(ai_analysis_from_metadata(R"({"aiAnalysis":{"title":""}})").has_value());
}

// With only a title present, every other key is still written, each with its default.
TEST(AiAnalysisFromMetadata, EachFieldFallsBackOnItsOwn) {
  const auto only_title = ai_analysis_from_metadata(R"({"aiAnalysis":{"title":"T"}})");
  ASSERT_TRUE(only_title.has_value());
  EXPECT_EQ(to_json_text(only_title->to_json()),
            R"({"title":"T","detectedObjects":[],"visualContext":"","contentType":"unknown",)"
            R"("model":"","tokensInput":null,"tokensOutput":null,"estimatedCostUsd":null,)"
            R"("analyzedAt":0})");

  // Each field here has the wrong type or range. The float 12.0 and the negative -3 both count as
  // missing tokens, non-strings leave the list, the integer cost 2 reads as 2.0, analyzedAt 1.5
  // keeps 0, and contentType 5 keeps "unknown".
  const auto odd = ai_analysis_from_metadata(
      R"({"aiAnalysis":{"title":"T","tokensInput":12.0,"tokensOutput":-3,)"
      R"("detectedObjects":["cat",4,"dog",null],"estimatedCostUsd":2,"analyzedAt":1.5,)"
      R"("contentType":5}})");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->tokens_input, std::nullopt);
  EXPECT_EQ(odd->tokens_output, std::nullopt);
  EXPECT_EQ(odd->detected_objects, (std::vector<std::string>{"cat", "dog"}));
  EXPECT_EQ(odd->estimated_cost_usd, 2.0);
  EXPECT_EQ(odd->analyzed_at, 0);
  EXPECT_EQ(odd->content_type, "unknown");

  // These are the bounds: 4294967295 is the largest count kept and one more is dropped, a negative
  // time is read as signed, and a small cost prints unchanged.
  const auto bounds = ai_analysis_from_metadata(
      R"({"aiAnalysis":{"title":"T","tokensInput":4294967295,"tokensOutput":4294967296,)"
      R"("analyzedAt":-5,"estimatedCostUsd":0.000123}})");
  EXPECT_EQ(bounds->tokens_input, 4294967295u);
  EXPECT_EQ(bounds->tokens_output, std::nullopt);
  EXPECT_EQ(bounds->analyzed_at, -5);
  EXPECT_EQ(to_json_text(OrderedJson(bounds->to_json()["estimatedCostUsd"])), "0.000123");
}

TEST(Records, WriteEveryKeyInOrderWithNullsForAbsentValues) {
  MemoryObjectRecord object;
  object.id = "id";
  object.object_type = "image";
  object.source_kind = "watched_folder";
  object.title = "T";
  object.tags = {"a"};
  object.local_path = "/p.png";
  object.file_hash = "h";
  object.mime_type = "image/png";
  object.size_bytes = 3;
  object.captured_at = 1;
  object.created_at = 2;
  object.processing_status = "ready";
  EXPECT_EQ(to_json_text(object.to_json()),
            R"({"id":"id","objectType":"image","sourceKind":"watched_folder","title":"T",)"
            R"("summary":null,"tags":["a"],"localPath":"/p.png","fileHash":"h",)"
            R"("mimeType":"image/png","sizeBytes":3,"capturedAt":1,"createdAt":2,)"
            R"("processingStatus":"ready","contentText":"","aiAnalysis":null})");

  // The aggregate initialiser follows declaration order: id, name, itemCount, sortOrder,
  // createdAt, updatedAt.
  EXPECT_EQ(to_json_text(CollectionRecord{"c", "N", 2, 1, 5, 6}.to_json()),
            R"({"id":"c","name":"N","itemCount":2,"sortOrder":1,"createdAt":5,"updatedAt":6})");

  MemorySearchResultRecord hit{"m", "T", std::nullopt, -1.25, "", 9, "/p"};
  EXPECT_EQ(to_json_text(hit.to_json()),
            R"({"memoryObjectId":"m","title":"T","summary":null,"score":-1.25,)"
            R"("matchedText":"","capturedAt":9,"localPath":"/p"})");
  // A NaN score turns into null. A reset `matched_text` turns into null, where the empty string
  // before it gave "".
  hit.score = std::nan("");
  hit.matched_text.reset();
  EXPECT_EQ(to_json_text(hit.to_json()),
            R"({"memoryObjectId":"m","title":"T","summary":null,"score":null,)"
            R"("matchedText":null,"capturedAt":9,"localPath":"/p"})");
}

// Serialises one record alone through a fresh writer and returns the finished text.
template <class Record>
std::string written(const Record& record) {
  JsonWriter out;
  record.write_json(out);
  return std::move(out).finish().str();
}

// Every record writes the text that its tree writes, alone and in a list.
TEST(Records, WriteTheTextOfTheirTrees) {
  // Holds quotes, backslashes, control and tab characters, and bytes outside ASCII, so both paths
  // have to treat every such byte the same way.
  const std::string odd_text = std::string("line\n\ttab \"q\" \\ \x01\x1F\x7F caf\xC3\xA9 ") +
                               "\xF0\x9F\x90\x88 \xE6\x97\xA5 bad\xFF\xC0\xAF\xED\xA0\x80";
  // `full` sets every field, including the int64 minimum time. `odd_numbers` pairs a NaN cost with
  // an absent input count. `whole_cost` checks an integral cost.
  AiAnalysisRecord full{"Cat \xF0\x9F\x90\x88", {"cat", "", odd_text}, "sofa\n", "photo", "m-1",
                        4294967295u, 0, 0.000123, std::numeric_limits<int64_t>::min()};
  AiAnalysisRecord odd_numbers{"", {}, "", "unknown", "", std::nullopt, 7, std::nan(""), -5};
  AiAnalysisRecord whole_cost = odd_numbers;
  whole_cost.estimated_cost_usd = 2.0;

  MemoryObjectRecord bare;
  MemoryObjectRecord rich{"id-\xC3\xA9", "image", "watched_folder", odd_text, "sum\r\nmary",
                          {"a", "b\"c", "\xE6\x97\xA5"}, "/p/\xFF.png", "h", "image/png",
                          std::numeric_limits<int64_t>::max(), -1, 0, "ready", odd_text, full};
  MemoryObjectRecord analysed = rich;
  analysed.summary.reset();
  analysed.ai_analysis = odd_numbers;
  MemoryObjectRecord costed = bare;
  costed.ai_analysis = whole_cost;
  // The objects are, in order: all defaults, every field set, an analysis without a summary, and a
  // bare object carrying an analysis.
  const std::vector<MemoryObjectRecord> objects = {bare, rich, analysed, costed};

  const std::vector<CollectionRecord> collections = {
      {}, {"c", odd_text, 2, -1, 5, 6}, {"", "", 0, std::numeric_limits<int64_t>::max(), 0, 0}};
  // The scores cover the default, NaN with empty optionals, infinity, negative zero and 1e-300, so
  // number formatting has to agree on both paths.
  const std::vector<MemorySearchResultRecord> hits = {
      {},
      {"m", odd_text, "s", -1.25, odd_text, 9, "/p"},
      {"m", "T", std::nullopt, std::nan(""), std::nullopt, 0, ""},
      {"m", "T", "", std::numeric_limits<double>::infinity(), "", -9, "/p"},
      {"m", "T", "", -0.0, "", 1, "/p"},
      {"m", "T", "", 1e-300, "", 1, "/p"},
  };

  // Compares each record's text alone. It then writes all the records into one writer array and
  // compares that with a tree array, so the separators between records have to agree as well.
  const auto check = [](const auto& records) {
    JsonWriter list;
    list.begin_array();
    OrderedJson tree = OrderedJson::array();
    for (const auto& record : records) {
      EXPECT_EQ(written(record), to_json_text(record.to_json()));
      record.write_json(list);
      tree.push_back(record.to_json());
    }
    list.end_array();
    EXPECT_EQ(std::move(list).finish().str(), to_json_text(tree));
  };
  check(objects);
  check(collections);
  check(hits);
  check(std::vector<AiAnalysisRecord>{full, odd_numbers, whole_cost});
  // An empty list has to give the same text on both paths.
  check(std::vector<MemoryObjectRecord>{});
}

}  // namespace
}  // namespace quorin
