/*
 * Serialises the store's records to JSON along two paths that the tests compare for equal text:
 * `to_json` builds an OrderedJson tree key by key, while `write_json` streams the same keys in the
 * same order through a JsonWriter. Helpers in the anonymous namespace turn absent optionals into
 * null and write string lists, and MemoryObjectRecord nests its AiAnalysisRecord through the
 * matching method of that same path. `ai_analysis_from_metadata` goes the other way: it parses a
 * metadata text and reads its `aiAnalysis` object field by field, checking the type of each one.
 * `json_size_hint` estimates the text length so that a caller can size a buffer once.
 */
#include "model/records.h"

#include <cmath>
#include <limits>

#include "core/json.h"

namespace quorin {
namespace {

// An engaged optional becomes a JSON string and an empty one becomes null, so the key is written
// either way.
OrderedJson optional_string(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// JSON has no literal for NaN or infinity, so such values become null; for example a NaN bm25
// score is written as "score":null.
OrderedJson finite_or_null(double value) {
  return std::isfinite(value) ? OrderedJson(value) : OrderedJson(nullptr);
}

// Only a JSON unsigned integer that fits in 32 bits is kept: 4294967295 stays, 4294967296 gives
// nullopt, and so do 12.0 (a float) and -3 (negative).
std::optional<uint32_t> token_count(const Json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;  // floats and negatives count as missing
  const auto count = value.get<uint64_t>();
  // Guards the narrowing cast below, which would otherwise wrap large counts to small ones.
  if (count > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(count);
}

// Keeps the string elements in their order and drops all others, so ["cat",4,"dog",null] gives
// {"cat","dog"}; anything that is not an array gives an empty list.
std::vector<std::string> string_elements(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& element : value) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

// The writer overload of `optional_string`, chosen by its first parameter; it is called with the
// result of `key(...)`, so the value lands right after its key.
JsonWriter& optional_string(JsonWriter& out, const std::optional<std::string>& value) {
  return value ? out.string(*value) : out.null();
}

JsonWriter& optional_count(JsonWriter& out, std::optional<uint32_t> value) {
  return value ? out.integer(*value) : out.null();
}

// Returns the writer after closing the array so that the call can be chained like the writer's own
// methods.
JsonWriter& string_list(JsonWriter& out, const std::vector<std::string>& values) {
  out.begin_array();
  for (const auto& value : values) out.string(value);
  return out.end_array();
}

}  // namespace

// This key order is the external order and has to match `AiAnalysisRecord::write_json` key for
// key.
OrderedJson AiAnalysisRecord::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["title"] = title;
  out["detectedObjects"] = detected_objects;
  out["visualContext"] = visual_context;
  out["contentType"] = content_type;
  out["model"] = model;
  out["tokensInput"] = tokens_input ? OrderedJson(*tokens_input) : OrderedJson(nullptr);
  out["tokensOutput"] = tokens_output ? OrderedJson(*tokens_output) : OrderedJson(nullptr);
  // The cost also goes through `finite_or_null`, so a NaN cost is written as null just like an
  // absent one.
  out["estimatedCostUsd"] =
      estimated_cost_usd ? finite_or_null(*estimated_cost_usd) : OrderedJson(nullptr);
  out["analyzedAt"] = analyzed_at;
  return out;
}

OrderedJson MemoryObjectRecord::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["id"] = id;
  out["objectType"] = object_type;
  out["sourceKind"] = source_kind;
  out["title"] = title;
  out["summary"] = optional_string(summary);
  out["tags"] = tags;
  out["localPath"] = local_path;
  out["fileHash"] = file_hash;
  out["mimeType"] = mime_type;
  out["sizeBytes"] = size_bytes;
  out["capturedAt"] = captured_at;
  out["createdAt"] = created_at;
  out["processingStatus"] = processing_status;
  out["contentText"] = content_text;
  out["aiAnalysis"] = ai_analysis ? ai_analysis->to_json() : OrderedJson(nullptr);
  return out;
}

OrderedJson CollectionRecord::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["id"] = id;
  out["name"] = name;
  out["itemCount"] = item_count;
  out["sortOrder"] = sort_order;
  out["createdAt"] = created_at;
  out["updatedAt"] = updated_at;
  return out;
}

// A non-finite score is written as null, as the field's own comment states.
OrderedJson MemorySearchResultRecord::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["memoryObjectId"] = memory_object_id;
  out["title"] = title;
  out["summary"] = optional_string(summary);
  out["score"] = finite_or_null(score);
  out["matchedText"] = optional_string(matched_text);
  out["capturedAt"] = captured_at;
  out["localPath"] = local_path;
  return out;
}

// Mirrors `to_json` above. A key added or moved in one method has to be added or moved in the
// other at the same place, or the two texts stop matching.
void AiAnalysisRecord::write_json(JsonWriter& out) const {
  out.begin_object();
  out.key("title").string(title);
  string_list(out.key("detectedObjects"), detected_objects);
  out.key("visualContext").string(visual_context);
  out.key("contentType").string(content_type);
  out.key("model").string(model);
  optional_count(out.key("tokensInput"), tokens_input);
  optional_count(out.key("tokensOutput"), tokens_output);
  // The key is written first and the branch then supplies its value, either the number or null.
  out.key("estimatedCostUsd");
  if (estimated_cost_usd) {
    out.number(*estimated_cost_usd);
  } else {
    out.null();
  }
  out.key("analyzedAt").integer(analyzed_at);
  out.end_object();
}

void MemoryObjectRecord::write_json(JsonWriter& out) const {
  out.begin_object();
  out.key("id").string(id);
  out.key("objectType").string(object_type);
  out.key("sourceKind").string(source_kind);
  out.key("title").string(title);
  optional_string(out.key("summary"), summary);
  string_list(out.key("tags"), tags);
  out.key("localPath").string(local_path);
  out.key("fileHash").string(file_hash);
  out.key("mimeType").string(mime_type);
  out.key("sizeBytes").integer(size_bytes);
  out.key("capturedAt").integer(captured_at);
  out.key("createdAt").integer(created_at);
  out.key("processingStatus").string(processing_status);
  out.key("contentText").string(content_text);
  out.key("aiAnalysis");
  if (ai_analysis) {
    // The nested object is written into the same writer directly after its key.
    ai_analysis->write_json(out);
  } else {
    out.null();
  }
  out.end_object();
}

// For example, id "a", title "T", all other strings empty, no tags and no analysis give 400 + 1 +
// 1 = 402.
size_t MemoryObjectRecord::json_size_hint() const {
  // Keys, numbers and quotes take about 400 bytes; escapes are rare enough to leave out.
  size_t size = 400 + id.size() + title.size() + local_path.size() + file_hash.size() +
                content_text.size() + (summary ? summary->size() : 0);
  // Each tag adds its own length plus 3: two quotes and a separating comma.
  for (const auto& tag : tags) size += tag.size() + 3;
  if (ai_analysis) {
    size += 250 + ai_analysis->title.size() + ai_analysis->visual_context.size();
    for (const auto& name : ai_analysis->detected_objects) size += name.size() + 3;
  }
  return size;
}

void CollectionRecord::write_json(JsonWriter& out) const {
  out.begin_object();
  out.key("id").string(id);
  out.key("name").string(name);
  out.key("itemCount").integer(item_count);
  out.key("sortOrder").integer(sort_order);
  out.key("createdAt").integer(created_at);
  out.key("updatedAt").integer(updated_at);
  out.end_object();
}

void MemorySearchResultRecord::write_json(JsonWriter& out) const {
  out.begin_object();
  out.key("memoryObjectId").string(memory_object_id);
  out.key("title").string(title);
  optional_string(out.key("summary"), summary);
  out.key("score").number(score);
  optional_string(out.key("matchedText"), matched_text);
  out.key("capturedAt").integer(captured_at);
  out.key("localPath").string(local_path);
  out.end_object();
}

// Returns nullopt when the text does not parse, is not an object, lacks an `aiAnalysis` object, or
// that object's `title` is not a string; past that point every field reads on its own.
std::optional<AiAnalysisRecord> ai_analysis_from_metadata(std::string_view metadata_json) {
  auto metadata = parse_json(metadata_json);
  if (!metadata || !metadata->is_object()) return std::nullopt;
  const auto found = metadata->find("aiAnalysis");
  if (found == metadata->end() || !found->is_object()) return std::nullopt;
  const Json& analysis = *found;
  const auto title = analysis.find("title");
  if (title == analysis.end() || !title->is_string()) return std::nullopt;

  // Gives the member only when it is a string and the fallback otherwise; for example
  // "contentType":5 yields "unknown".
  const auto string_or = [&](const char* key, std::string fallback) {
    const auto value = analysis.find(key);
    return value != analysis.end() && value->is_string() ? value->get<std::string>() : fallback;
  };
  // Returns a copy of the member, or a default Json when the key is absent, so a missing key falls
  // back just like a value of the wrong type.
  const auto member = [&](const char* key) {
    const auto value = analysis.find(key);
    return value != analysis.end() ? *value : Json();
  };

  AiAnalysisRecord record;
  record.title = title->get<std::string>();
  record.detected_objects = string_elements(member("detectedObjects"));
  record.visual_context = string_or("visualContext", "");
  record.content_type = string_or("contentType", "unknown");
  record.model = string_or("model", "");
  record.tokens_input = token_count(member("tokensInput"));
  record.tokens_output = token_count(member("tokensOutput"));
  // Any number is accepted, so the integer 2 is stored as 2.0.
  if (const Json cost = member("estimatedCostUsd"); cost.is_number()) {
    record.estimated_cost_usd = cost.get<double>();
  }
  // Only integers are read, so 1.5 leaves the default 0. Negative values such as -5 are read as
  // signed.
  if (const Json at = member("analyzedAt"); at.is_number_integer()) {
    if (at.is_number_unsigned()) {
      const auto value = at.get<uint64_t>();
      // Unsigned values above the int64 maximum would wrap on the cast, so they are skipped and
      // the default 0 stays.
      if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        record.analyzed_at = static_cast<int64_t>(value);
      }
    } else {
      record.analyzed_at = at.get<int64_t>();
    }
  }
  return record;
}

}  // namespace quorin
