#pragma once
// Writes one JSON text straight into a buffer, value by value, in the order the caller gives the
// keys: the records of a large answer go out without a tree of them being built first. The bytes
// are those of to_json_text for the same value (the same string escaping and number forms).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_text.h"

namespace quorin {

class JsonWriter {
 public:
  // Room for about `bytes` of text, so that a large answer grows its buffer once.
  void reserve(size_t bytes) { out_.reserve(bytes); }

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& integer(int64_t value);
  JsonWriter& number(double value);  // not finite: null
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // Each byte as a number, in order, as integer() would write them one by one: for arrays of
  // millions of them (an image's pixels).
  JsonWriter& byte_values(std::span<const uint8_t> bytes);

  // The text written so far; whole when every object and array has been closed.
  JsonText finish() && { return JsonText(std::move(out_)); }

 private:
  // A comma before every value or key that is not the first of its object or array. A written
  // value never ends in '[', '{' or ':', so the last byte tells where the writer stands.
  void separate() {
    if (out_.empty()) return;
    const char last = out_.back();
    if (last != '[' && last != '{' && last != ':') out_.push_back(',');
  }

  std::string out_;
};

// The bytes of `rows` rows of `row_bytes` each, `stride` apart (an image's padded rows), as one
// JSON array of numbers, written straight as text.
JsonText byte_rows_json(const uint8_t* first_row, size_t row_bytes, size_t rows, size_t stride);

}  // namespace quorin
