#pragma once
// A complete JSON text, written once. Command answers travel as one of these, so the shells send
// the text on as it is instead of writing it again from a tree.

#include <string>
#include <utility>

#include "core/json.h"

namespace quorin {

class JsonText {
 public:
  JsonText() : text_("null") {}

  // The text of a small value, written from its tree (the same bytes as to_json_text).
  static JsonText of(const OrderedJson& value) { return JsonText(to_json_text(value)); }

  const std::string& str() const { return text_; }
  std::string take() && { return std::move(text_); }

 private:
  friend class JsonWriter;  // the only other source: only whole values are ever wrapped
  explicit JsonText(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

}  // namespace quorin
