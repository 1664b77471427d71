/*
 * Implements the AI service. Each call reads the token from the secret store and builds a client
 * with that request's time-out. It sends one gateway request and maps transport, body-read, HTTP
 * status and parse failures to separate messages. quorin_ai_status wraps fetch_usage, and
 * run_vision_analysis_for_memory_object moves analyze_screenshot onto the runtime.
 * QuorinAiStatus::to_json flattens the usage into five top-level members.
 */
#include "ai/vision_analysis_service.h"

#include <array>
#include <exception>

#include "ai/gateway_ai_responses.h"
#include "auth/gateway_client.h"

namespace quorin {
namespace {

constexpr char kNotConnected[] = "Quorin AI is not connected.";
constexpr char kMissingTokenForAnalysis[] =
    "Quorin AI is not connected. Sign in to analyze images.";

// The record's MIME type is kept only when it is exactly one of the four accepted types. Anything
// else, such as "image/jpg", falls back to the path's extension.
std::optional<std::string> mime_type_for(const std::filesystem::path& image_path,
                                         const std::string& record_mime_type) {
  static constexpr std::array<std::string_view, 4> kAccepted = {"image/jpeg", "image/webp",
                                                                "image/png", "image/gif"};
  for (std::string_view accepted : kAccepted) {
    if (record_mime_type == accepted) return record_mime_type;
  }
  return supported_image_mime_for_path(image_path);
}

}  // namespace

// OrderedJson keeps insertion order, so "configured" comes first. Since at() throws on an absent
// key, usage->to_json must supply all five keys.
OrderedJson QuorinAiStatus::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["configured"] = configured;
  const OrderedJson usage_json = usage ? usage->to_json() : OrderedJson();
  for (const char* key : {"monthlyLimit", "usageCount", "remaining", "periodStart", "periodEnd"}) {
    out[key] = usage ? usage_json.at(key) : OrderedJson(nullptr);
  }
  return out;
}

VisionAnalysisService::VisionAnalysisService(std::string gateway_base_url, SecretStore secrets,
                                             Timeouts timeouts)
    : base_url_(std::move(gateway_base_url)), secrets_(std::move(secrets)), timeouts_(timeouts) {}

// A failed keychain read counts as not available, not as an error.
bool VisionAnalysisService::is_available() const {
  auto token = secrets_.read_quorin_api_token();
  return token && token->has_value();
}

Result<VisionAnalysisResult> VisionAnalysisService::analyze_screenshot(
    const std::filesystem::path& image_path, const MemoryObjectRecord& record) const {
  // After the availability check the token is read again for its value. A read failure then
  // returns the store's message, and an absent token the sign-in message.
  if (!is_available()) return fail(kMissingTokenForAnalysis);
  auto token = secrets_.read_quorin_api_token();
  if (!token) return fail(token.error());
  if (!token->has_value()) return fail(kMissingTokenForAnalysis);

  const auto mime_type = mime_type_for(image_path, record.mime_type);
  if (!mime_type) {
    return fail("Quorin AI vision does not support {} images yet.", record.mime_type);
  }
  auto image_base64 = encode_image_base64(image_path);
  if (!image_base64) return fail(image_base64.error());

  auto client = create_ai_client(base_url_, timeouts_.vision_seconds);
  if (!client) return fail(client.error());
  // The token is moved into the request, so it is not used again after this line.
  GatewayRequest request{HttpMethod::kPost, "/v1/vision/analyze", std::move(**token), {}};
  request.body = GatewayJsonBody{{"contentText", record.content_text},
                                 {"imageBase64", std::move(*image_base64)},
                                 {"mimeType", *mime_type}};
  auto response = client->send(request);
  if (!response) {
    // kBodyRead separates an answer cut off mid-body from a connection or time-out failure, which
    // gets "request failed".
    if (response.error().kind == GatewayFailureKind::kBodyRead) {
      return fail("Could not read Quorin AI response: {}", response.error().detail);
    }
    return fail("Quorin AI vision request failed: {}", response.error().detail);
  }
  // A non-2xx status is turned into its own message, e.g. 401 with {"error":"Invalid API token"}
  // becomes "Quorin returned 401: Invalid API token".
  if (!response->is_success()) return fail(format_gateway_error(response->status, response->body));
  auto result = read_gateway_vision_response(response->body);
  if (!result) return fail("Could not parse Quorin AI response: {}", result.error());
  return result;
}

// There is no is_available check here, so a keychain failure surfaces as the store's message
// rather than "not connected".
Result<QuorinAiUsage> VisionAnalysisService::fetch_usage() const {
  auto token = secrets_.read_quorin_api_token();
  if (!token) return fail(token.error());
  if (!token->has_value()) return fail(kNotConnected);

  auto client = create_ai_client(base_url_, timeouts_.usage_seconds);
  if (!client) return fail(client.error());
  auto response = client->send({HttpMethod::kGet, "/v1/usage", std::move(**token), {}});
  if (!response) {
    if (response.error().kind == GatewayFailureKind::kBodyRead) {
      return fail("Could not read Quorin AI usage response: {}", response.error().detail);
    }
    return fail("Could not fetch Quorin AI usage: {}", response.error().detail);
  }
  if (!response->is_success()) return fail(format_gateway_error(response->status, response->body));
  auto usage = read_gateway_usage_response(response->body);
  if (!usage) return fail("Could not parse Quorin AI usage response: {}", usage.error());
  return usage;
}

// The default QuorinAiStatus is configured false with no usage, and only a fetch failure becomes
// an error.
Result<QuorinAiStatus> quorin_ai_status(const VisionAnalysisService& service) {
  if (!service.is_available()) return QuorinAiStatus{};
  auto usage = service.fetch_usage();
  if (!usage) return fail(usage.error());
  return QuorinAiStatus{true, *usage};
}

std::future<Result<VisionAnalysisResult>> run_vision_analysis_for_memory_object(
    Runtime& runtime, VisionAnalysisService service, std::filesystem::path image_path,
    MemoryObjectRecord record) {
  // The service, path and record are moved into the task, which holds copies independent of the
  // caller.
  return runtime.spawn([service = std::move(service), image_path = std::move(image_path),
                        record = std::move(record)]() -> Result<VisionAnalysisResult> {
    // The waiting pipeline thread must get a message, never a rethrown exception.
    try {
      return service.analyze_screenshot(image_path, record);
    } catch (const std::exception& error) {
      // Any exception becomes a message with the transport prefix, so the future never rethrows.
      return fail("Quorin AI vision request failed: {}", error.what());
    }
  });
}

}  // namespace quorin
