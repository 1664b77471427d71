#pragma once
// The frame of every exported further request: the required out-parameters checked, the outputs
// cleared, the body run under a guard so that nothing is thrown past the C interface, and a
// failure thrown below it answered as the request's prefix and the description, with whatever
// the body had stored released. The release functions share one shape too.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "further/outputs.h"

namespace quorin::vision_bridge::further {

// Runs a body as `guarded` does. The OpenCV requests pass `CvGuard` (cv_image.h) instead.
struct PlainGuard {
  template <typename Body, typename OnFailure>
  int32_t operator()(Body&& body, OnFailure&& on_failure) const {
    return guarded(std::forward<Body>(body), std::forward<OnFailure>(on_failure));
  }
};

// Where an array request leaves its array and count when it does not succeed.
enum class OutputsOnFailure {
  cleared,    // NULL and 0 on entry and after a failure: the interface's rule
  untouched,  // written only on success
};

template <typename Record>
struct ArrayOutputs {
  Record** array;
  int64_t* count;
  char** error_message;
};
// Spelled out for compilers without deduction for aggregates (clang 16, the fuzz build's).
template <typename Record>
ArrayOutputs(Record**, int64_t*, char**) -> ArrayOutputs<Record>;

// The exported release function of a request's records.
using ReleaseRecords = void (*)(void*, int64_t);

// An array request: -1 when the array or the count is missing, then `body` (which returns the
// request's code and stores its records and message itself) under `guard`.
template <typename Record, typename Body, typename Guard = PlainGuard>
int32_t array_request(ArrayOutputs<Record> out, std::string_view failed_prefix,
                      ReleaseRecords release, Body&& body, Guard guard = {},
                      OutputsOnFailure outputs = OutputsOnFailure::cleared) {
  const bool clear = outputs == OutputsOnFailure::cleared;
  if (out.array == nullptr || out.count == nullptr) {
    if (clear && out.array != nullptr) *out.array = nullptr;
    if (clear && out.count != nullptr) *out.count = 0;
    set_error_message(out.error_message, "out_array and out_count are required");
    return VN_ERROR_INVALID_ARGUMENT;
  }
  if (clear) {
    *out.array = nullptr;
    *out.count = 0;
  }
  return guard(std::forward<Body>(body), [&](std::string_view description) {
    if (clear) {
      release(*out.array, *out.count);
      *out.array = nullptr;
      *out.count = 0;
    }
    set_prefixed_message(out.error_message, failed_prefix, description);
    return VN_ERROR_REQUEST;
  });
}

// A request that fills one record of the caller's: -1 when it is missing, then `body` under
// `guard`. The record is written only when there is something to write.
template <typename Record, typename Body, typename Guard = PlainGuard>
int32_t record_request(Record* out_record, const char* record_name, char** out_error_message,
                       std::string_view failed_prefix, Body&& body, Guard guard = {}) {
  if (out_record == nullptr) {
    set_prefixed_message(out_error_message, record_name, " is required");
    return VN_ERROR_INVALID_ARGUMENT;
  }
  return guard(std::forward<Body>(body), [&](std::string_view description) {
    set_prefixed_message(out_error_message, failed_prefix, description);
    return VN_ERROR_REQUEST;
  });
}

// Releases `count` records and, in each, the blocks its `owned` members point to (strings,
// nested arrays). NULL is ignored.
template <typename Record, typename... Owned>
void free_records(void* array, int64_t count, Owned Record::*... owned) {
  if (array == nullptr) return;
  auto* records = static_cast<Record*>(array);
  if constexpr (sizeof...(Owned) > 0) {
    for (int64_t i = 0; i < count; ++i) (std::free(records[i].*owned), ...);
  }
  std::free(array);
}

}  // namespace quorin::vision_bridge::further
