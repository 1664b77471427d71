#pragma once
// What every further request does with its out-parameters: exactly sized result arrays from the
// C allocator, messages made of a fixed prefix and a description, and the guard at the edge of
// each exported function that turns anything thrown below it into a code.

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "ffi_string.h"
#include "vision_bridge.h"

namespace quorin::vision_bridge::further {

// The path as messages show it: ill-formed UTF-8 becomes U+FFFD.
inline std::string display_path(const char* path) {
  return lossy_utf8(path != nullptr ? path : "");
}

inline std::string load_message(const char* path) {
  return "could not load image at " + display_path(path);
}

// Stores prefix + description when the caller asked for a message.
inline void set_prefixed_message(char** out_error_message, std::string_view prefix,
                                 std::string_view description) {
  if (out_error_message == nullptr) return;
  std::string message(prefix);
  message += description;
  set_error_message(out_error_message, message);
}

// One zeroed block of `count` records (padding and _pad fields included), or nullptr.
template <typename Record>
Record* allocate_records(size_t count) {
  return static_cast<Record*>(std::calloc(count, sizeof(Record)));
}

// Hands `records` over through the out-parameters: NULL and 0 when there are none, otherwise one
// block of exactly that many. Returns false when the allocator fails (nothing is stored then).
template <typename Record>
bool store_records(const std::vector<Record>& records, Record** out_array, int64_t* out_count) {
  if (records.empty()) {
    *out_array = nullptr;
    *out_count = 0;
    return true;
  }
  Record* block = allocate_records<Record>(records.size());
  if (block == nullptr) return false;
  for (size_t i = 0; i < records.size(); ++i) block[i] = records[i];
  *out_array = block;
  *out_count = static_cast<int64_t>(records.size());
  return true;
}

// Runs `body`; an exception becomes `on_failure(description)`. Nothing is thrown past the C
// interface.
template <typename Body, typename OnFailure>
int32_t guarded(Body&& body, OnFailure&& on_failure) {
  try {
    return body();
  } catch (const std::exception& e) {
    return on_failure(std::string_view(e.what()));
  } catch (...) {
    return on_failure(std::string_view("unexpected failure"));
  }
}

inline constexpr std::string_view kOutOfMemory = "out of memory";

// The array and count are required: a caller that leaves one out gets -1 rather than a crash.
template <typename Record>
int32_t required_out_parameters_missing(Record** out_array, int64_t* out_count,
                                        char** out_error_message) {
  if (out_array != nullptr) *out_array = nullptr;
  if (out_count != nullptr) *out_count = 0;
  set_error_message(out_error_message, "out_array and out_count are required");
  return VN_ERROR_INVALID_ARGUMENT;
}

}  // namespace quorin::vision_bridge::further
