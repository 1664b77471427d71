/*
 * Appends JSON text to a single string buffer. Each opening bracket, key and value first calls
 * separate(), which uses the buffer's last byte to decide on a comma, so no nesting stack is kept.
 * Strings and doubles use the same helpers as to_json_text.
 */
#include "core/json_writer.h"

#include <charconv>

namespace quorin {

JsonWriter& JsonWriter::begin_object() {
  separate();
  out_.push_back('{');
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_.push_back('}');
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separate();
  out_.push_back('[');
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_.push_back(']');
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_.push_back(':');
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  separate();
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::integer(int64_t value) {
  separate();
  char buffer[24];
  // Twenty-four bytes hold any int64_t. The longest is its minimum, at 20 characters.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
  return *this;
}

JsonWriter& JsonWriter::byte_values(std::span<const uint8_t> bytes) {
  // An empty span returns before separate(), so no comma is written.
  if (bytes.empty()) return *this;
  separate();
  const size_t start = out_.size();
  // This is an upper bound. The buffer is cut back below to what was actually written.
  out_.resize(start + bytes.size() * 4);  // "255," is the longest
  char* at = out_.data() + start;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) *at++ = ',';
    at = std::to_chars(at, at + 3, bytes[i]).ptr;
  }
  out_.resize(static_cast<size_t>(at - out_.data()));
  return *this;
}

JsonWriter& JsonWriter::number(double value) {
  separate();
  append_json_double(out_, value);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  return *this;
}

JsonText byte_rows_json(const uint8_t* first_row, size_t row_bytes, size_t rows, size_t stride) {
  JsonWriter out;
  out.reserve(row_bytes * rows * 4 + 2);  // at most "255," a byte
  out.begin_array();
  // Each row starts stride bytes after the previous one, and only row_bytes are taken, so padding
  // is never written.
  for (size_t row = 0; row < rows; ++row) out.byte_values({first_row + row * stride, row_bytes});
  out.end_array();
  return std::move(out).finish();
}

}  // namespace quorin
