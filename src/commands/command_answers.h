#pragma once
// Internal: turning store results into command answers.

#include <utility>

#include "core/json.h"
#include "core/result.h"

namespace quorin {

template <class Records>
OrderedJson records_json(const Records& records) {
  OrderedJson list = OrderedJson::array();
  for (const auto& record : records) list.push_back(record.to_json());
  return list;
}

// Passes a message on, or turns a value into its JSON.
template <class T>
Result<OrderedJson> answer_json(Result<T> result) {
  if (!result) return pass_error(result);
  return result->to_json();
}

// Passes a message on, or answers JSON null.
inline Result<OrderedJson> answer_null(Status status) {
  if (!status) return pass_error(status);
  return OrderedJson(nullptr);
}

}  // namespace quorin
