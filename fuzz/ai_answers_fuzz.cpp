// The AI answers' strict readers (vision analysis, usage) on arbitrary JSON text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ai/gateway_ai_responses.h"
#include "fuzz_check.h"

using namespace quorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto analysis = read_gateway_vision_response(text);
  if (!analysis) FUZZ_CHECK(!analysis.error().empty());
  auto usage = read_gateway_usage_response(text);
  if (!usage) FUZZ_CHECK(!usage.error().empty());
  return 0;
}
