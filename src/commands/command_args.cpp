/*
 * Reads typed command arguments out of a JSON object of arguments by key. Each accessor looks the
 * key up with find. A wrong type or range is turned into a message built from the command name,
 * the key and a deserializer-style explanation such as "invalid type: integer `5`, expected a
 * string". Required keys fail when absent. Optional keys treat absence, and usually null, as
 * empty.
 */
#include "commands/command_args.h"

#include <fmt/format.h>

#include <limits>

#include "shell/invalid_args.h"

namespace quorin {
namespace {

// The type name shown in messages about the extract-text argument.
constexpr std::string_view kExtractTextCommand = "struct ExtractTextCommand";

// How the reader names an unexpected value: `integer `5``, `string "x"`, `map`, ...
std::string describe(const OrderedJson& value) {
  // For example, 5 becomes "integer `5`", 1.5 becomes "floating point `1.5`" and "x" becomes
  // "string \"x\"".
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

std::string invalid_type(const OrderedJson& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

// A string element or value, or the reader's explanation.
Result<std::string> read_string(const OrderedJson& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

// A null value becomes an empty optional instead of a type error.
Result<std::optional<std::string>> read_optional_string(const OrderedJson& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = read_string(value);
  if (!text) return pass_error(text);
  return std::optional<std::string>(std::move(*text));
}

// Accepts a map with a required "localPath" and an optional, nullable "mimeType"; other keys are
// ignored. It also accepts a sequence of exactly the path and the MIME type.
Result<ExtractTextCommand> read_extract_text_command(const OrderedJson& value) {
  if (value.is_object()) {
    const auto path = value.find("localPath");
    if (path == value.end()) return fail("missing field `localPath`");
    auto local_path = read_string(*path);
    if (!local_path) return pass_error(local_path);
    std::optional<std::string> mime_type;
    if (const auto mime = value.find("mimeType"); mime != value.end()) {
      auto read = read_optional_string(*mime);
      if (!read) return pass_error(read);
      mime_type = std::move(*read);
    }
    return ExtractTextCommand{std::move(*local_path), std::move(mime_type)};
  }
  if (value.is_array()) {
    if (value.size() < 2) {
      return fail("invalid length {}, expected {} with 2 elements", value.size(),
                  kExtractTextCommand);
    }
    auto local_path = read_string(value[0]);
    if (!local_path) return pass_error(local_path);
    auto mime_type = read_optional_string(value[1]);
    if (!mime_type) return pass_error(mime_type);
    // Elements are read before the length check, so in a 3-element sequence a bad first element is
    // reported instead of the length.
    if (value.size() > 2) {
      return fail("invalid length {}, expected fewer elements in array", value.size());
    }
    return ExtractTextCommand{std::move(*local_path), std::move(*mime_type)};
  }
  return fail(invalid_type(value, kExtractTextCommand));
}

}  // namespace

const OrderedJson* CommandArgs::find(std::string_view key) const {
  // Arguments that are not a map make every key read as absent.
  if (!args_.is_object()) return nullptr;
  const auto found = args_.find(key);
  return found == args_.end() ? nullptr : &*found;
}

std::unexpected<std::string> CommandArgs::invalid(std::string_view key,
                                                  std::string_view explanation) const {
  return invalid_args(command_, key, explanation);
}

std::unexpected<std::string> CommandArgs::missing(std::string_view key) const {
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

Result<std::string> CommandArgs::text(std::string_view key) const {
  const OrderedJson* value = find(key);
  if (value == nullptr) return missing(key);
  auto text = read_string(*value);
  if (!text) return invalid(key, text.error());
  return text;
}

Result<std::vector<std::string>> CommandArgs::text_list(std::string_view key) const {
  const OrderedJson* value = find(key);
  if (value == nullptr) return missing(key);
  if (!value->is_array()) return invalid(key, invalid_type(*value, "a sequence"));
  std::vector<std::string> list;
  list.reserve(value->size());
  for (const auto& element : *value) {
    auto text = read_string(element);
    if (!text) return invalid(key, text.error());
    list.push_back(std::move(*text));
  }
  return list;
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  const OrderedJson* value = find(key);
  if (value == nullptr) return std::optional<std::string>();
  auto text = read_optional_string(*value);
  if (!text) return invalid(key, text.error());
  return text;
}

// Accepts only JSON integers from 0 to 4294967295. A float such as 5.0 is a type error, while -1
// or 4294967296 is a range error.
Result<std::optional<uint32_t>> CommandArgs::optional_count(std::string_view key) const {
  const OrderedJson* value = find(key);
  if (value == nullptr || value->is_null()) return std::optional<uint32_t>();
  constexpr auto kMax = std::numeric_limits<uint32_t>::max();
  if (!value->is_number_integer()) return invalid(key, invalid_type(*value, "u32"));
  const bool in_range = value->is_number_unsigned()
                            ? value->get<uint64_t>() <= kMax
                            : value->get<int64_t>() >= 0 && value->get<int64_t>() <= kMax;
  // A non-negative signed value reads correctly through get<uint64_t>, because the range check has
  // already excluded negatives.
  if (in_range) return std::optional<uint32_t>(static_cast<uint32_t>(value->get<uint64_t>()));
  return invalid(key, fmt::format("invalid value: {}, expected u32", describe(*value)));
}

Result<bool> CommandArgs::optional_flag(std::string_view key) const {
  const OrderedJson* value = find(key);
  // An absent or null flag counts as false.
  if (value == nullptr || value->is_null()) return false;
  if (!value->is_boolean()) return invalid(key, invalid_type(*value, "a boolean"));
  return value->get<bool>();
}

Result<ExtractTextCommand> CommandArgs::extract_text_command(std::string_view key) const {
  const OrderedJson* value = find(key);
  if (value == nullptr) return missing(key);
  auto command = read_extract_text_command(*value);
  if (!command) return invalid(key, command.error());
  return command;
}

}  // namespace quorin
