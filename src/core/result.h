#pragma once
// Every fallible operation returns its value or its error, and a caller cannot drop the answer
// unread (a dropped one does not compile). Most errors are an English message; callers pass the
// message on unchanged or prefix it ("Could not ...: " and the underlying text). Subsystems whose
// callers branch on the kind of failure use an error type of their own.

#include <fmt/format.h>

#include <expected>
#include <string>
#include <utility>

namespace quorin {

// std::expected whose value has to be looked at: every function returning one is [[nodiscard]].
template <class T, class E>
class [[nodiscard]] Expected : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  Expected() = default;
  Expected(std::expected<T, E> other) : std::expected<T, E>(std::move(other)) {}
};

template <class T>
using Result = Expected<T, std::string>;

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

// Passes a failed result's error on unchanged, whatever its type: `if (!x) return pass_error(x);`.
template <class T, class E>
std::unexpected<E> pass_error(std::expected<T, E>& failed) {
  return std::unexpected<E>(std::move(failed.error()));
}
template <class T, class E>
std::unexpected<E> pass_error(const std::expected<T, E>& failed) {
  return std::unexpected<E>(failed.error());
}

}  // namespace quorin
