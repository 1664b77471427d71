/*
 * Reads typed members out of parsed gateway JSON and builds the messages for values that do not
 * fit. A JsonRecordReader keeps a pointer to an object it does not own, so the Json it was opened
 * on must outlive it. Each accessor looks its key up with find, then applies one of three rules
 * for an absent or null member: required accessors fail on both, defaulted ones give their
 * fallback only when the key is absent, and optional ones give none for either. Integer members go
 * through as_u32 or as_i64, and wrong_type names a found value by kind through
 * describe_json_value.
 */
#include "auth/json_record_reader.h"

#include <limits>

namespace quorin {
namespace {

// Shared text for a member of the wrong type; the key is quoted in backticks and the value
// described by kind and, for numbers and booleans, value.
std::string wrong_type(std::string_view key, const Json& value, std::string_view expected) {
  return fmt::format("invalid type for field `{}`: {}, expected {}", key,
                     describe_json_value(value), expected);
}

constexpr std::string_view kU32 = "an unsigned 32-bit integer";
constexpr std::string_view kI64 = "a signed 64-bit integer";

// A JSON integer may be held as unsigned or as signed, so both branches are checked; a float takes
// neither and gives none. For example 4294967296 is above the u32 maximum and -1 below zero, so
// both give none, while 7 gives 7.
std::optional<uint32_t> as_u32(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(n);
  } else if (value.is_number_integer()) {
    const auto n = value.get<int64_t>();
    if (n >= 0 && n <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(n);
  }
  return std::nullopt;
}

// A signed integer always fits; an unsigned one fits only up to 9223372036854775807, so
// 9223372036854775808 gives none.
std::optional<int64_t> as_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(n);
    }
  } else if (value.is_number_integer()) {
    return value.get<int64_t>();
  }
  return std::nullopt;
}

// Fails on the first element that is not a string, describing that element rather than the array;
// an empty array gives an empty vector.
Result<std::vector<std::string>> string_array(std::string_view key, const Json& value) {
  if (!value.is_array()) return fail(wrong_type(key, value, "a sequence of strings"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) return fail(wrong_type(key, element, "a string element"));
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace

Result<Json> parse_gateway_json(std::string_view text) {
  // Duplicate keys are refused at parse so that find never meets two members of the same name.
  return parse_json(text, /*reject_duplicate_keys=*/true);
}

Result<Json> parse_gateway_json_quietly(std::string_view text) {
  auto parsed = parse_gateway_json(text);
  if (parsed) return parsed;
  // The JSON library ends a syntax error with "; last read: '<token>'", then perhaps
  // "; expected ...": the token goes, the rest stays.
  std::string message = std::move(parsed.error());
  constexpr std::string_view kLastRead = "; last read: '";
  const size_t start = message.find(kLastRead);
  if (start != std::string::npos) {
    const size_t expected = message.rfind("'; expected ");
    std::string rest = expected != std::string::npos && expected > start
                           ? message.substr(expected + 1)
                           : std::string();
    message.erase(start);
    message += rest;
  }
  return fail(std::move(message));
}

// Integers are formatted from their own stored kind, signed or unsigned, so a value above the
// int64 range prints exactly; strings are named by kind alone.
std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string:
      return "a string";  // never echoed: it may hold a credential
    case Json::value_t::array:
      return "a sequence";
    case Json::value_t::object:
      return "a map";
    default:
      return "an unexpected value";
  }
}

// The reader stores the address of value, so value must stay alive as long as the reader and any
// pointer it returns.
Result<JsonRecordReader> JsonRecordReader::open(const Json& value, std::string_view struct_name) {
  if (!value.is_object()) {
    return fail("invalid type: {}, expected struct {}", describe_json_value(value), struct_name);
  }
  return JsonRecordReader(value, std::string(struct_name));
}

// The returned pointer points into the reader's object and stays valid only while that Json lives.
const Json* JsonRecordReader::find(std::string_view key) const {
  const auto found = object_->find(key);
  return found == object_->end() ? nullptr : &*found;
}

Result<std::string> JsonRecordReader::required_string(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return fail("missing field `{}`", key);
  if (!value->is_string()) return fail(wrong_type(key, *value, "a string"));
  return value->get<std::string>();
}

Result<std::vector<std::string>> JsonRecordReader::required_string_array(
    std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return fail("missing field `{}`", key);
  return string_array(key, *value);
}

Result<uint32_t> JsonRecordReader::required_u32(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return fail("missing field `{}`", key);
  const auto n = as_u32(*value);
  if (!n) return fail(wrong_type(key, *value, kU32));
  return *n;
}

Result<int64_t> JsonRecordReader::required_i64(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return fail("missing field `{}`", key);
  const auto n = as_i64(*value);
  if (!n) return fail(wrong_type(key, *value, kI64));
  return *n;
}

Result<bool> JsonRecordReader::required_bool(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return fail("missing field `{}`", key);
  if (!value->is_boolean()) return fail(wrong_type(key, *value, "a boolean"));
  return value->get<bool>();
}

// The returned pointer can be handed to open with the same struct_name to read the nested record.
Result<const Json*> JsonRecordReader::required_object(std::string_view key,
                                                      std::string_view struct_name) const {
  const Json* value = find(key);
  if (value == nullptr) return fail("missing field `{}`", key);
  if (!value->is_object()) {
    return fail(wrong_type(key, *value, fmt::format("struct {}", struct_name)));
  }
  return value;
}

// A present null is not a string, so it fails here instead of giving the fallback.
Result<std::string> JsonRecordReader::string_or(std::string_view key, std::string fallback) const {
  const Json* value = find(key);
  if (value == nullptr) return fallback;
  if (!value->is_string()) return fail(wrong_type(key, *value, "a string"));
  return value->get<std::string>();
}

Result<std::vector<std::string>> JsonRecordReader::string_array_or_empty(
    std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return std::vector<std::string>{};
  return string_array(key, *value);
}

Result<bool> JsonRecordReader::bool_or(std::string_view key, bool fallback) const {
  const Json* value = find(key);
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) return fail(wrong_type(key, *value, "a boolean"));
  return value->get<bool>();
}

Result<const Json*> JsonRecordReader::optional_object(std::string_view key,
                                                      std::string_view struct_name) const {
  const Json* value = find(key);
  // A successful null pointer means absent or null; callers must check it before opening it.
  if (value == nullptr || value->is_null()) return static_cast<const Json*>(nullptr);
  if (!value->is_object()) {
    return fail(wrong_type(key, *value, fmt::format("struct {}", struct_name)));
  }
  return value;
}

Result<std::optional<std::string>> JsonRecordReader::optional_string(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail(wrong_type(key, *value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<uint32_t>> JsonRecordReader::optional_u32(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::optional<uint32_t>();
  const auto n = as_u32(*value);
  if (!n) return fail(wrong_type(key, *value, kU32));
  return n;
}

Result<std::optional<int64_t>> JsonRecordReader::optional_i64(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::optional<int64_t>();
  const auto n = as_i64(*value);
  if (!n) return fail(wrong_type(key, *value, kI64));
  return n;
}

Result<std::optional<double>> JsonRecordReader::optional_f64(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::optional<double>();
  // is_number also holds for integers, so 5 is read as 5.0.
  if (!value->is_number()) return fail(wrong_type(key, *value, "a number"));
  return std::optional<double>(value->get<double>());
}

Result<std::optional<bool>> JsonRecordReader::optional_bool(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::optional<bool>();
  if (!value->is_boolean()) return fail(wrong_type(key, *value, "a boolean"));
  return std::optional<bool>(value->get<bool>());
}

}  // namespace quorin
