#pragma once
// Strings that cross the C interface: every one is a fresh block from the C allocator.

#include <string_view>

namespace quorin::vision_bridge {

// A NUL-terminated copy from malloc, or NULL when the allocator fails.
char* ffi_string(std::string_view text);

// Stores a copy of `message` through `out_error_message` when the caller asked for one.
void set_error_message(char** out_error_message, std::string_view message);

}  // namespace quorin::vision_bridge
