#pragma once
// Every fallible operation returns its value or an English message; callers pass the message
// on unchanged or prefix it ("Could not ...: " and the underlying text).

#include <fmt/format.h>

#include <expected>
#include <string>
#include <utility>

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

// Passes a failed result's message on unchanged: `if (!x) return pass_error(x);`.
template <class T>
std::unexpected<std::string> pass_error(Result<T>& failed) {
  return std::unexpected<std::string>(std::move(failed.error()));
}
template <class T>
std::unexpected<std::string> pass_error(const Result<T>& failed) {
  return std::unexpected<std::string>(failed.error());
}

}  // namespace quorin
