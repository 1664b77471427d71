/*
 * Copies text into blocks from malloc, so C callers release them with free. An error message is
 * written only through an out pointer the caller actually supplied.
 */
#include "c_interface/ffi_string.h"

#include <cstdlib>
#include <cstring>

namespace quorin::vision_bridge {

char* ffi_string(std::string_view text) {
  // One more byte for the terminator, since a string_view need not end in NUL.
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

void set_error_message(char** out_error_message, std::string_view message) {
  if (out_error_message != nullptr) *out_error_message = ffi_string(message);
}

}  // namespace quorin::vision_bridge
