#pragma once
// Every fallible operation returns its value or an English message; callers pass the message
// on unchanged or prefix it ("Could not ...: " and the underlying text).

#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace quorin {

template <class T>
using Result = std::expected<T, std::string>;

// For operations that return nothing or a message.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// fail(fmt, args...) builds the message with fmt's `{}` placeholders.
template <class... Args>
std::unexpected<std::string> fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<std::string>(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace quorin
