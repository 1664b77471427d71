#pragma once
// Quorin AI: the AI vision analysis of one image with its recognised text, the usage of the
// current period and the body of the `quorin_ai_status` command.
//
// The service holds only values (the gateway base URL, the secret store, the time-outs); it is
// cheap to copy and safe to use from any thread. Every call reads the API token through the
// secret store's cache and builds its own HTTP client. analyze_screenshot and fetch_usage block
// the calling thread until the gateway answers or the time-out ends; run them on the shell's
// runtime (run_vision_analysis_for_memory_object, the command tasks), never on the main thread.

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "auth/quorin_ai_usage.h"
#include "core/json.h"
#include "core/result.h"
#include "model/records.h"
#include "model/vision_analysis_result.h"
#include "secrets/secret_store.h"
#include "shell/runtime.h"

namespace quorin {

// The answer of `quorin_ai_status`: "configured" and the five usage members, null when not
// configured.
struct QuorinAiStatus {
  bool configured = false;
  std::optional<QuorinAiUsage> usage;  // present exactly when configured

  OrderedJson to_json() const;
};

// Total time-out of each AI request, in whole seconds. Tests shorten them; the product keeps
// these.
struct AiRequestTimeouts {
  uint64_t vision_seconds = 90;
  uint64_t usage_seconds = 5;
};

class VisionAnalysisService {
 public:
  using Timeouts = AiRequestTimeouts;

  // The product passes build_settings::kGatewayBaseUrl; tests a fake gateway's origin.
  VisionAnalysisService(std::string gateway_base_url, SecretStore secrets, Timeouts timeouts = {});

  // True exactly when an API token is stored and can be read.
  bool is_available() const;

  // POSTs the image (Base64) with the record's contentText to "/v1/vision/analyze". Only the
  // record's mimeType and contentText are used.
  Result<VisionAnalysisResult> analyze_screenshot(const std::filesystem::path& image_path,
                                                  const MemoryObjectRecord& record) const;

  // GETs "/v1/usage".
  Result<QuorinAiUsage> fetch_usage() const;

  const SecretStore& secrets() const { return secrets_; }

 private:
  std::string base_url_;
  SecretStore secrets_;
  Timeouts timeouts_;
};

// The body of `quorin_ai_status`: not available gives configured false without a request;
// otherwise the usage, or the usage request's message.
Result<QuorinAiStatus> quorin_ai_status(const VisionAnalysisService& service);

// The analysis as a task on the shell's runtime; the pipeline waits on the future from its own
// thread (never from a runtime task). The future carries the result or the message unchanged.
std::future<Result<VisionAnalysisResult>> run_vision_analysis_for_memory_object(
    Runtime& runtime, VisionAnalysisService service, std::filesystem::path image_path,
    MemoryObjectRecord record);

// "image/png", "image/jpeg", "image/gif" or "image/webp" by the path's extension (ASCII case
// ignored), or none.
std::optional<std::string> supported_image_mime_for_path(const std::filesystem::path& path);

// The whole file in standard Base64 with padding, on one line. Only a regular file of at most
// 64 MiB is read: anything else fails with a message before its content is read.
Result<std::string> encode_image_base64(const std::filesystem::path& path);

// "unknown": the content type when the gateway names none.
std::string default_content_type();

}  // namespace quorin
