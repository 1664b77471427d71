#pragma once
// Readers of the two AI answers of the gateway. Internal to the ai module.

#include <string_view>

#include "auth/quorin_ai_usage.h"
#include "core/result.h"
#include "model/vision_analysis_result.h"

namespace quorin {

// "struct GatewayVisionResponse": title, summary and tags required; detectedObjects,
// visualContext, contentType and model defaulted when absent; the token counts and the cost
// optional. Fails with the JSON reader's text.
Result<VisionAnalysisResult> read_gateway_vision_response(std::string_view text);

// "struct GatewayUsageResponse": its required "usage" member.
Result<QuorinAiUsage> read_gateway_usage_response(std::string_view text);

}  // namespace quorin
