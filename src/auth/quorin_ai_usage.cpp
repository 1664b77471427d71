/*
 * Converts the gateway's AI usage record between JSON and QuorinAiUsage. to_json writes the five
 * fields under their camel-case keys in one fixed order. read_quorin_ai_usage reads them back
 * through a JsonRecordReader and returns the first error that opening the record or reading any
 * key gives.
 */
#include "auth/quorin_ai_usage.h"

#include "auth/json_record_reader.h"

namespace quorin {

OrderedJson QuorinAiUsage::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["monthlyLimit"] = monthly_limit;
  out["usageCount"] = usage_count;
  out["remaining"] = remaining;
  out["periodStart"] = period_start;
  out["periodEnd"] = period_end;
  return out;
}

// All five values are read into locals and copied into `usage` only after every read has
// succeeded, so a failure never returns a partly filled record. Each error is passed on exactly as
// the reader gave it.
Result<QuorinAiUsage> read_quorin_ai_usage(const Json& value) {
  auto reader = JsonRecordReader::open(value, "QuorinAiUsage");
  if (!reader) return fail(reader.error());
  QuorinAiUsage usage;
  auto monthly_limit = reader->required_u32("monthlyLimit");
  if (!monthly_limit) return fail(monthly_limit.error());
  auto usage_count = reader->required_u32("usageCount");
  if (!usage_count) return fail(usage_count.error());
  auto remaining = reader->required_u32("remaining");
  if (!remaining) return fail(remaining.error());
  auto period_start = reader->required_i64("periodStart");
  if (!period_start) return fail(period_start.error());
  auto period_end = reader->required_i64("periodEnd");
  if (!period_end) return fail(period_end.error());
  usage.monthly_limit = *monthly_limit;
  usage.usage_count = *usage_count;
  usage.remaining = *remaining;
  usage.period_start = *period_start;
  usage.period_end = *period_end;
  return usage;
}

}  // namespace quorin
