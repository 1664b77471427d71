#pragma once
// The records the store hands to the rest of the system. Their JSON form is an external interface:
// camelCase keys in a fixed order, every key present, absent values as null. `to_json` builds the
// value (event payloads); `write_json` writes the same text straight into an answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_writer.h"

namespace quorin {

// The AI analysis stored in an object's metadata under `aiAnalysis`.
struct AiAnalysisRecord {
  std::string title;
  std::vector<std::string> detected_objects;
  std::string visual_context;
  std::string content_type = "unknown";
  std::string model;
  std::optional<uint32_t> tokens_input;
  std::optional<uint32_t> tokens_output;
  std::optional<double> estimated_cost_usd;
  int64_t analyzed_at = 0;

  OrderedJson to_json() const;
  void write_json(JsonWriter& out) const;
};

struct MemoryObjectRecord {
  std::string id;
  std::string object_type;
  std::string source_kind;
  std::string title;
  std::optional<std::string> summary;
  std::vector<std::string> tags;
  std::string local_path;
  std::string file_hash;
  std::string mime_type;
  int64_t size_bytes = 0;
  int64_t captured_at = 0;
  int64_t created_at = 0;
  std::string processing_status;
  std::string content_text;
  std::optional<AiAnalysisRecord> ai_analysis;

  OrderedJson to_json() const;
  void write_json(JsonWriter& out) const;
  // About the length of its JSON text, so that an answer's buffer is sized once.
  size_t json_size_hint() const;
};

struct CollectionRecord {
  std::string id;
  std::string name;
  int64_t item_count = 0;
  int64_t sort_order = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;

  OrderedJson to_json() const;
  void write_json(JsonWriter& out) const;
};

struct MemorySearchResultRecord {
  std::string memory_object_id;
  std::string title;
  std::optional<std::string> summary;
  double score = 0;  // bm25: lower is better; written as null when not finite
  std::optional<std::string> matched_text;
  int64_t captured_at = 0;
  std::string local_path;

  OrderedJson to_json() const;
  void write_json(JsonWriter& out) const;
};

// Reads the `aiAnalysis` object of a metadata JSON text; absent when there is none or its
// `title` is not a string. Every other field falls back to its default on its own.
std::optional<AiAnalysisRecord> ai_analysis_from_metadata(std::string_view metadata_json);

}  // namespace quorin
