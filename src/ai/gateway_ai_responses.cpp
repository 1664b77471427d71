/*
 * Turns the gateway's two AI answers into VisionAnalysisResult and QuorinAiUsage. Each parses the
 * text with parse_gateway_json, then opens a JsonRecordReader named after the gateway struct. It
 * then reads the members one at a time, returning the first failing reader's message unchanged.
 * The callers in vision_analysis_service.cpp add the "Could not parse …" prefix.
 */
#include "ai/gateway_ai_responses.h"

#include "ai/vision_analysis_service.h"
#include "auth/json_record_reader.h"

namespace quorin {
namespace {

// Moves a reader's value into place or returns its message from the enclosing function.
#define QUORIN_READ_INTO(target, expression)          \
  do {                                                \
    auto read_value = (expression);                   \
    if (!read_value) return fail(read_value.error()); \
    target = std::move(*read_value);                  \
  } while (false)

}  // namespace

// Members are read in this order, so with several problems the reported one is the first failing
// member here; title, summary and tags must be present.
Result<VisionAnalysisResult> read_gateway_vision_response(std::string_view text) {
  auto parsed = parse_gateway_json(text);
  if (!parsed) return fail(parsed.error());
  auto reader = JsonRecordReader::open(*parsed, "GatewayVisionResponse");
  if (!reader) return fail(reader.error());
  VisionAnalysisResult result;
  QUORIN_READ_INTO(result.title, reader->required_string("title"));
  QUORIN_READ_INTO(result.summary, reader->required_string("summary"));
  QUORIN_READ_INTO(result.tags, reader->required_string_array("tags"));
  QUORIN_READ_INTO(result.detected_objects, reader->string_array_or_empty("detectedObjects"));
  QUORIN_READ_INTO(result.visual_context, reader->string_or("visualContext", ""));
  // An absent contentType becomes default_content_type(), "unknown", while absent visualContext
  // and model become empty strings.
  QUORIN_READ_INTO(result.content_type, reader->string_or("contentType", default_content_type()));
  QUORIN_READ_INTO(result.model, reader->string_or("model", ""));
  QUORIN_READ_INTO(result.tokens_input, reader->optional_u32("tokensInput"));
  QUORIN_READ_INTO(result.tokens_output, reader->optional_u32("tokensOutput"));
  QUORIN_READ_INTO(result.estimated_cost_usd, reader->optional_f64("estimatedCostUsd"));
  return result;
}

Result<QuorinAiUsage> read_gateway_usage_response(std::string_view text) {
  auto parsed = parse_gateway_json(text);
  if (!parsed) return fail(parsed.error());
  auto reader = JsonRecordReader::open(*parsed, "GatewayUsageResponse");
  if (!reader) return fail(reader.error());
  // The nested object is required; read_quorin_ai_usage then checks its members, giving messages
  // such as "missing field `remaining`".
  auto usage = reader->required_object("usage", "QuorinAiUsage");
  if (!usage) return fail(usage.error());
  return read_quorin_ai_usage(**usage);
}

#undef QUORIN_READ_INTO

}  // namespace quorin
