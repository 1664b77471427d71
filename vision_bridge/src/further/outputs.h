#pragma once
// What every further request does with its out-parameters: exactly sized result arrays from the
// C allocator, messages made of a fixed prefix and a description, and the guard that turns
// anything thrown below an exported function into a code (entry_points.h puts them together).

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "c_interface/ffi_string.h"
#include "decoding/image_loading.h"
#include "vision_bridge.h"

namespace quorin::vision_bridge::further {

// The path as messages show it: ill-formed UTF-8 becomes U+FFFD.
inline std::string display_path(const char* path) {
  return lossy_utf8(path != nullptr ? path : "");
}

inline std::string load_message(const char* path) {
  return "could not load image at " + display_path(path);
}

// The request's image as the engine reads it, or nullptr with the load message stored.
inline PixPtr load_request_image(const char* path, char** out_error_message) {
  PixPtr grey = load_image_file(path);
  if (!grey) set_error_message(out_error_message, load_message(path));
  return grey;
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

// VN_OK when the records were handed over; otherwise the request failed for want of memory.
inline int32_t handed_over(bool stored, std::string_view failed_prefix, char** out_error_message) {
  if (stored) return VN_OK;
  set_prefixed_message(out_error_message, failed_prefix, kOutOfMemory);
  return VN_ERROR_REQUEST;
}

}  // namespace quorin::vision_bridge::further
