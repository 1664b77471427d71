// The program's JSON reader against nlohmann's own on arbitrary text: the program builds the
// value from nlohmann's events itself, so both must accept the same texts, read the same values
// and refuse with the same message; only text nested deeper than the limit is the program's own
// refusal.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "fuzz_check.h"

using namespace quorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ours = parse_json(text);
  if (!ours && ours.error() == kJsonNestedTooDeep) return 0;
  std::optional<Json> theirs;
  std::string their_error;
  try {
    theirs = Json::parse(text);
  } catch (const std::exception& error) {
    their_error = error.what();
  }
  FUZZ_CHECK(ours.has_value() == theirs.has_value());
  if (ours) {
    FUZZ_CHECK(to_json_text(*ours) == to_json_text(*theirs));
  } else {
    FUZZ_CHECK(ours.error() == their_error);
  }
  return 0;
}
