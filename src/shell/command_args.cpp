/*
 * Reads typed arguments out of a command's JSON object and turns each absent or ill-typed value
 * into an invalid_args message. ArgsWording chooses between two styles: the back end's "invalid
 * type: {described value}, expected {typed}" and the shell's plain "expected {plain}". within()
 * makes a nested reader whose path prefixes key names, so messages name "outer.key". Readers come
 * in required and optional pairs. The optional ones return none for an absent value, and except
 * for text_list and number also for null. The required ones report the key missing.
 */
#include "shell/command_args.h"

#include <fmt/format.h>

#include <limits>

#include "shell/invalid_args.h"

namespace quorin {
namespace {

using Explain = ArgsWording::Explain;

// How the back end names an unexpected value: `integer `5``, `string "x"`, `map`, ...
std::string describe(const OrderedJson& value) {
  // Numbers appear in JSON form: 5 gives integer `5` and 1.5 gives floating point `1.5`. Strings
  // keep their JSON quotes, so "x" gives string "x".
  switch (value.type()) {
    case OrderedJson::value_t::null:
      return "null";
    case OrderedJson::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case OrderedJson::value_t::number_integer:
    case OrderedJson::value_t::number_unsigned:
    case OrderedJson::value_t::number_float:
      return fmt::format("{} `{}`", value.is_number_float() ? "floating point" : "integer",
                         to_json_text(value));
    case OrderedJson::value_t::string:
      return fmt::format("string {}", to_json_text(value));
    case OrderedJson::value_t::array:
      return "sequence";
    case OrderedJson::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

// What a reader wanted, in each wording.
struct Wanted {
  std::string_view typed;  // back end: "invalid type: ..., expected {typed}"
  std::string_view plain;  // shell: "expected {plain}"
};

constexpr Wanted kString{"a string", "a string"};
constexpr Wanted kSequence{"a sequence", "a list of strings"};
constexpr Wanted kBoolean{"a boolean", "a boolean"};
constexpr Wanted kNumber{"f64", "a number"};

// Only the plain wording depends on the kind; the typed wording is always u32, and kCount leaves
// the switch for the range wording below.
Wanted expected_count(CountKind kind) {
  switch (kind) {
    case CountKind::kResourceId:
      return {"u32", "a resource id"};
    case CountKind::kPosition:
      return {"u32", "a position (a whole number from 0)"};
    case CountKind::kCount:
      break;
  }
  // 4294967295 is the largest uint32_t, the same bound optional_count enforces.
  return {"u32", "a whole number from 0 to 4294967295"};
}

std::string wrong_type(const ArgsWording& wording, const OrderedJson& value, Wanted expected) {
  if (wording.explain == Explain::kExpectedKind) return fmt::format("expected {}", expected.plain);
  return invalid_type(value, expected.typed);
}

// A whole number of the wrong size: the back end tells it from a value of the wrong type.
std::string wrong_value(const ArgsWording& wording, const OrderedJson& value, Wanted expected) {
  if (wording.explain == Explain::kExpectedKind) return fmt::format("expected {}", expected.plain);
  return fmt::format("invalid value: {}, expected {}", describe(value), expected.typed);
}

}  // namespace

std::string invalid_type(const OrderedJson& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

// Signed integers pass only when not negative: -1 gives none, as do floats and non-numbers.
std::optional<uint64_t> whole_number(const OrderedJson& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) {
    return static_cast<uint64_t>(value.get<int64_t>());
  }
  return std::nullopt;
}

CommandArgs::CommandArgs(std::string_view command, const OrderedJson& args,
                         const ArgsWording& wording)
    : command_(command.starts_with(wording.unnamed_prefix)
                   ? command.substr(wording.unnamed_prefix.size())
                   : command),
      args_(args),
      wording_(wording) {}

const OrderedJson* CommandArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  const auto found = args_.find(key);
  // When args is not an object, every key is missing. With null_is_missing, a null value also
  // counts as absent, so required readers report it as missing.
  if (found == args_.end() || (wording_.null_is_missing && found->is_null())) return nullptr;
  return &*found;
}

CommandArgs CommandArgs::within(std::string path, const OrderedJson& value) const {
  CommandArgs inner(command_, value, wording_);
  // Paths join with dots: within("a") then within("b") names keys as a.b.key.
  inner.path_ = path_.empty() ? std::move(path) : fmt::format("{}.{}", path_, path);
  return inner;
}

std::string CommandArgs::named(std::string_view key) const {
  if (path_.empty()) return std::string(key);
  // An empty key names the nested value itself: path "opts" with key "" gives "opts".
  if (key.empty()) return path_;
  return fmt::format("{}.{}", path_, key);
}

std::unexpected<std::string> CommandArgs::invalid(std::string_view key,
                                                  std::string_view explanation) const {
  return invalid_args(command_, named(key), explanation);
}

std::unexpected<std::string> CommandArgs::missing(std::string_view key) const {
  // The shell wording says only "missing required key"; the back-end wording repeats the command
  // and the full key name.
  if (wording_.explain == Explain::kExpectedKind) return invalid(key, "missing required key");
  return invalid(key, fmt::format("command {} missing required key {}", command_, named(key)));
}

Result<std::string> CommandArgs::text(std::string_view key) const {
  const OrderedJson* value = find(key);
  if (value == nullptr) return missing(key);
  if (!value->is_string()) return invalid(key, wrong_type(wording_, *value, kString));
  return value->get<std::string>();
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  const OrderedJson* value = find(key);
  if (value == nullptr) return std::optional<std::string>();
  // Null gives none here even when null_is_missing is off.
  if (value->is_null()) return std::optional<std::string>();
  if (value->is_string()) return std::optional<std::string>(value->get<std::string>());
  return invalid(key, wrong_type(wording_, *value, kString));
}

Result<std::vector<std::string>> CommandArgs::text_list(std::string_view key) const {
  const OrderedJson* value = find(key);
  if (value == nullptr) return missing(key);
  if (!value->is_array()) return invalid(key, wrong_type(wording_, *value, kSequence));
  std::vector<std::string> list;
  list.reserve(value->size());
  for (const auto& element : *value) {
    // The first non-string element fails the whole list, and the message names the list's key, not
    // the element's index.
    if (!element.is_string()) return invalid(key, wrong_type(wording_, element, kString));
    list.push_back(element.get<std::string>());
  }
  return list;
}

Result<std::optional<uint32_t>> CommandArgs::optional_count(std::string_view key,
                                                            CountKind kind) const {
  const OrderedJson* value = find(key);
  if (value == nullptr || value->is_null()) return std::optional<uint32_t>();
  const Wanted expected = expected_count(kind);
  // A float such as 2.0 is reported as a wrong type before any range check.
  if (!value->is_number_integer()) return invalid(key, wrong_type(wording_, *value, expected));
  const auto number = whole_number(*value);
  // A negative or too-large integer is a wrong value; in back-end wording, -1 gives "invalid
  // value: integer `-1`, expected u32".
  if (!number || *number > std::numeric_limits<uint32_t>::max()) {
    return invalid(key, wrong_value(wording_, *value, expected));
  }
  return std::optional<uint32_t>(static_cast<uint32_t>(*number));
}

Result<uint32_t> CommandArgs::count(std::string_view key, CountKind kind) const {
  auto count = optional_count(key, kind);
  if (!count) return pass_error(count);
  // A null count and an absent one both come back from optional_count as none and are reported
  // missing.
  if (!*count) return missing(key);
  return **count;
}

Result<double> CommandArgs::number(std::string_view key) const {
  const OrderedJson* value = find(key);
  if (value == nullptr) return missing(key);
  // Any JSON number, whole or not, is accepted and read as a double.
  if (!value->is_number()) return invalid(key, wrong_type(wording_, *value, kNumber));
  return value->get<double>();
}

Result<std::optional<bool>> CommandArgs::given_flag(std::string_view key) const {
  const OrderedJson* value = find(key);
  if (value == nullptr || value->is_null()) return std::optional<bool>();
  if (!value->is_boolean()) return invalid(key, wrong_type(wording_, *value, kBoolean));
  return std::optional<bool>(value->get<bool>());
}

Result<bool> CommandArgs::flag(std::string_view key) const {
  auto flag = given_flag(key);
  if (!flag) return pass_error(flag);
  if (!*flag) return missing(key);
  return **flag;
}

Result<bool> CommandArgs::optional_flag(std::string_view key) const {
  auto flag = given_flag(key);
  if (!flag) return pass_error(flag);
  // Absent or null reads as false; a value of another type is still an error.
  return flag->value_or(false);
}

}  // namespace quorin
