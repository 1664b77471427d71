/*
 * Reads typed values out of one command's JSON arguments. Every reader goes through find, which
 * treats a non-object argument, an absent key and a null value alike as missing, and then checks
 * the JSON type. The optional_ readers answer nullopt when the key is missing and an error when
 * its type is wrong. The required readers call their optional twin and turn nullopt into "missing
 * required key". Resource ids and positions both pass through whole_number and are bounded to 32
 * bits, and every error is built by invalid from the command name held since construction.
 */
#include "menu_tray/shell_args.h"

#include "shell/invalid_args.h"

namespace quorin {

// Unsigned and signed JSON integers are tested apart, and a signed one passes only when it is not
// negative. Example: 7 gives 7, while -1, a string or a boolean give nullopt.
std::optional<uint64_t> whole_number(const OrderedJson& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) {
    return static_cast<uint64_t>(value.get<int64_t>());
  }
  return std::nullopt;
}

const OrderedJson* ShellArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  const auto found = args_.find(key);
  // A null value is treated like an absent key, so optional readers answer nullopt for {"key":
  // null} and required readers report it as missing.
  if (found == args_.end() || found->is_null()) return nullptr;
  return &*found;
}

std::unexpected<std::string> ShellArgs::invalid(std::string_view key,
                                                std::string_view explanation) const {
  return invalid_args(command_, key, explanation);
}

Result<std::optional<uint32_t>> ShellArgs::optional_rid(std::string_view key) const {
  const OrderedJson* value = find(key);
  if (value == nullptr) return std::nullopt;
  const auto number = whole_number(*value);
  // The bound keeps the cast below from wrapping. Example: 4294967296 (UINT32_MAX + 1) is refused
  // instead of becoming 0.
  if (!number || *number > UINT32_MAX) return invalid(key, "expected a resource id");
  return static_cast<uint32_t>(*number);
}

Result<uint32_t> ShellArgs::rid(std::string_view key) const {
  auto rid = optional_rid(key);
  if (!rid) return pass_error(rid);
  // A wrong type passes through unchanged from optional_rid, so only an absent or null key is
  // reported as missing here.
  if (!*rid) return invalid(key, "missing required key");
  return **rid;
}

Result<std::optional<std::string>> ShellArgs::optional_text(std::string_view key) const {
  const OrderedJson* value = find(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) return invalid(key, "expected a string");
  return value->get<std::string>();
}

Result<std::string> ShellArgs::text(std::string_view key) const {
  auto text = optional_text(key);
  if (!text) return pass_error(text);
  if (!*text) return invalid(key, "missing required key");
  return std::move(**text);
}

Result<std::optional<bool>> ShellArgs::optional_flag(std::string_view key) const {
  const OrderedJson* value = find(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) return invalid(key, "expected a boolean");
  return value->get<bool>();
}

Result<bool> ShellArgs::flag(std::string_view key) const {
  auto flag = optional_flag(key);
  if (!flag) return pass_error(flag);
  if (!*flag) return invalid(key, "missing required key");
  return **flag;
}

// Unlike rid, position has no default key and no optional twin, and a missing key is reported
// before the type is checked.
Result<uint32_t> ShellArgs::position(std::string_view key) const {
  const OrderedJson* value = find(key);
  if (value == nullptr) return invalid(key, "missing required key");
  const auto number = whole_number(*value);
  // The bound matches optional_rid, but the message tells the caller that a position is expected.
  if (!number || *number > UINT32_MAX) {
    return invalid(key, "expected a position (a whole number from 0)");
  }
  return static_cast<uint32_t>(*number);
}

}  // namespace quorin
