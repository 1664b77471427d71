#pragma once
// Internal: turning store results into command answers, each written once as JSON text.

#include <utility>

#include "core/json.h"
#include "core/json_text.h"
#include "core/json_writer.h"
#include "core/result.h"

namespace quorin {

// Records that write themselves (the store's records) go straight into the answer's buffer;
// any other value is written from its small tree.
template <class T>
concept WritesJson = requires(const T& value, JsonWriter& out) {
  value.write_json(out);
};

// Records with long texts say how long they are about to be; the buffer then grows once.
template <class T>
size_t json_size_hint(const T& value) {
  if constexpr (requires { value.json_size_hint(); }) {
    return value.json_size_hint();
  } else {
    return 0;
  }
}

template <class T>
JsonText record_text(const T& value) {
  if constexpr (WritesJson<T>) {
    JsonWriter out;
    out.reserve(json_size_hint(value));
    value.write_json(out);
    return std::move(out).finish();
  } else {
    return JsonText::of(value.to_json());
  }
}

template <class Records>
JsonText records_text(const Records& records) {
  size_t size = 2;
  for (const auto& record : records) size += json_size_hint(record) + 1;
  JsonWriter out;
  out.reserve(size);
  out.begin_array();
  for (const auto& record : records) record.write_json(out);
  out.end_array();
  return std::move(out).finish();
}

// Passes a message on, or writes a value's JSON.
template <class T>
Result<JsonText> answer_json(Result<T> result) {
  if (!result) return pass_error(result);
  return record_text(*result);
}

// Passes a message on, or answers JSON null.
inline Result<JsonText> answer_null(Status status) {
  if (!status) return pass_error(status);
  return JsonText();
}

}  // namespace quorin
