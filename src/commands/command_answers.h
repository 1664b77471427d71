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
concept WritesJson = requires(const T& value, JsonWriter& out) { value.write_json(out); };

template <class T>
JsonText record_text(const T& value) {
  if constexpr (WritesJson<T>) {
    JsonWriter out;
    value.write_json(out);
    return std::move(out).finish();
  } else {
    return JsonText::of(value.to_json());
  }
}

template <class Records>
JsonText records_text(const Records& records) {
  JsonWriter out;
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
