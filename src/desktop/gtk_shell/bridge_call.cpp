/*
 * Turns one call's JSON text from the page into a BridgeCall. Oversized text is refused before
 * parsing, and too-deep nesting keeps its own reason. Any other fault gets the single unreadable
 * message.
 */
#include "gtk_shell/bridge_call.h"

#include <fmt/format.h>

namespace quorin::desktop {
namespace {

constexpr char kUnreadableCall[] = "The call could not be read.";

}  // namespace

std::string call_too_large_message() {
  return fmt::format("The call could not be read: {}", kJsonMessageTooLarge);
}

Result<BridgeCall> read_bridge_call(std::string_view text) {
  if (text.size() > kMaxJsonMessageBytes) return fail(call_too_large_message());
  auto parsed = parse_ordered_json(text);
  // Only the nesting error is passed on; any other parse failure falls through to the generic
  // refusal below.
  if (!parsed && parsed.error() == kJsonNestedTooDeep) {
    return fail("The call could not be read: {}", parsed.error());
  }
  if (!parsed || !parsed->is_object()) return fail(kUnreadableCall);
  const auto command = parsed->find("cmd");
  if (command == parsed->end() || !command->is_string()) return fail(kUnreadableCall);
  BridgeCall call{command->get<std::string>(), OrderedJson::object(), std::nullopt};
  // An id such as 1.5 or "7" is not an integer, so the call keeps no id.
  if (const auto id = parsed->find("id"); id != parsed->end() && id->is_number_integer()) {
    call.id = id->get<int64_t>();
  }
  // Explicit null args leave the empty object set above.
  if (const auto args = parsed->find("args"); args != parsed->end() && !args->is_null()) {
    call.args = std::move(*args);
  }
  return call;
}

}  // namespace quorin::desktop
