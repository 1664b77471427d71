/*
 * Builds the message for a gateway answer that failed, from its status and a body that may hold an
 * error text.
 */
#include "auth/gateway_client.h"
#include "core/json.h"

namespace quorin {

std::string format_gateway_error(uint16_t status, std::string_view body) {
  const Result<Json> parsed = parse_json(body);
  if (parsed && parsed->is_object()) {
    // The first string member in this order wins: a 400 with body {"message":"x","error":"y"}
    // gives "Quorin returned 400: y".
    for (const char* key : {"error", "message", "code"}) {
      const auto member = parsed->find(key);
      if (member != parsed->end() && member->is_string()) {
        return fmt::format("Quorin returned {}: {}", status, member->get_ref<const std::string&>());
      }
    }
  }
  return fmt::format("Quorin returned {}.", status);
}

}  // namespace quorin
