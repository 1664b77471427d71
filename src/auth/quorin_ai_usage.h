#pragma once
// The AI usage of the current period as the gateway reports it. Carried by the AI status, by the
// account state and by the answers of device registration and the account check.
// The values are neither computed nor checked here.

#include <cstdint>

#include "core/json.h"
#include "core/result.h"

namespace quorin {

struct QuorinAiUsage {
  uint32_t monthly_limit = 0;
  uint32_t usage_count = 0;
  uint32_t remaining = 0;
  int64_t period_start = 0;
  int64_t period_end = 0;

  // {"monthlyLimit","usageCount","remaining","periodStart","periodEnd"}, in this order.
  OrderedJson to_json() const;

  bool operator==(const QuorinAiUsage&) const = default;
};

// Reads "struct QuorinAiUsage" strictly: every key required, exact types and ranges, other keys
// ignored. Duplicate keys are rejected when the text is parsed (parse_gateway_json).
Result<QuorinAiUsage> read_quorin_ai_usage(const Json& value);

}  // namespace quorin
