// The account answers' strict readers (session, device registration, account check) on arbitrary
// JSON text, and the account state made of what they accept.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/account_records.h"
#include "fuzz_check.h"

using namespace quorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto session = parse_get_session_response(text); session && session->user) {
    AccountState state;
    merge_profile(state, profile_of(*session->user));
  }
  if (auto device = parse_device_response(text)) {
    FUZZ_CHECK(account_state_from(*device).email == device->user.email);
  }
  if (auto status = parse_account_status_response(text)) (void)account_state_from(*status);
  return 0;
}
