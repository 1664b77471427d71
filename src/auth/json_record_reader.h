#pragma once
// Strict readers for the JSON records of gateway answers: members matched by exact key, other
// keys ignored, wrong types and out-of-range numbers rejected, the record named in the messages
// ("struct GatewayVisionResponse"). Integers must be written as integers (1.0 is not a u32).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace quorin {

// Parses a whole answer text; a key given twice in any object is an error ("duplicate field").
Result<Json> parse_gateway_json(std::string_view text);
// The same for answers that may carry a credential: a syntax error's message names where the
// text went wrong but never quotes what was read there.
Result<Json> parse_gateway_json_quietly(std::string_view text);

class JsonRecordReader {
 public:
  // Fails unless value is an object: "invalid type: {found}, expected struct {name}".
  static Result<JsonRecordReader> open(const Json& value, std::string_view struct_name);

  // Required: a missing key is "missing field `{key}`"; null counts as a wrong type.
  Result<std::string> required_string(std::string_view key) const;
  Result<std::vector<std::string>> required_string_array(std::string_view key) const;
  Result<uint32_t> required_u32(std::string_view key) const;
  Result<int64_t> required_i64(std::string_view key) const;
  Result<bool> required_bool(std::string_view key) const;
  Result<const Json*> required_object(std::string_view key, std::string_view struct_name) const;

  // Defaulted: an absent key gives the default; null is a wrong type.
  Result<std::string> string_or(std::string_view key, std::string fallback) const;
  Result<std::vector<std::string>> string_array_or_empty(std::string_view key) const;
  Result<bool> bool_or(std::string_view key, bool fallback) const;

  // Optional: absent or null gives none.
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<std::optional<uint32_t>> optional_u32(std::string_view key) const;
  Result<std::optional<int64_t>> optional_i64(std::string_view key) const;
  Result<std::optional<double>> optional_f64(std::string_view key) const;  // integers accepted
  Result<std::optional<bool>> optional_bool(std::string_view key) const;
  // The member when it is an object, none when absent or null; another type names the struct.
  Result<const Json*> optional_object(std::string_view key, std::string_view struct_name) const;

  // The member, or null when absent.
  const Json* find(std::string_view key) const;

 private:
  JsonRecordReader(const Json& object, std::string name)
      : object_(&object), name_(std::move(name)) {}
  const Json* object_;
  std::string name_;
};

// "an integer `5`", "a string \"x\"", "null", ...: how a wrong value is named in messages.
std::string describe_json_value(const Json& value);

}  // namespace quorin
