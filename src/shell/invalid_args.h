#pragma once
// The message of a command call whose arguments cannot be read, in the one form the page sees:
// "invalid args `{key}` for command `{command}`: {explanation}". A message about no one key
// leaves the key out, one that names no command leaves the command out.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "core/result.h"

namespace quorin {

inline std::unexpected<std::string> invalid_args(std::string_view command, std::string_view key,
                                                 std::string_view explanation) {
  std::string message = "invalid args";
  if (!key.empty()) message += fmt::format(" `{}`", key);
  if (!command.empty()) message += fmt::format(" for command `{}`", command);
  return fail("{}: {}", message, explanation);
}

}  // namespace quorin
