#pragma once
// One call of the page as the bridge's message handler receives it: the JSON text
// {"id":N,"cmd":"name","args":{...}}. It is read without the toolkit, so the fuzz targets read
// it as the shell does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace quorin::desktop {

struct BridgeCall {
  std::string command;
  OrderedJson args;           // as the call gives it; an empty object when it has none, or null
  std::optional<int64_t> id;  // the call's id, when it is an integer
};

// The message of a call longer than kMaxJsonMessageBytes.
std::string call_too_large_message();

// Reads one call. Text longer than kMaxJsonMessageBytes is refused before it is parsed, and text
// nested deeper than kMaxJsonNesting as it is parsed, each with its reason; text that is not a
// call object with a command name is refused as unreadable.
Result<BridgeCall> read_bridge_call(std::string_view text);

}  // namespace quorin::desktop
