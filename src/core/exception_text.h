#pragma once
// What a catch-all at the entry of a thread or a callback reports: the text of the exception in
// flight. Call it only inside a catch block.

#include <exception>
#include <string>

namespace quorin {

inline std::string describe_current_exception() noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    try {
      return error.what();
    } catch (...) {
    }
  } catch (...) {
  }
  return "an unexpected internal error";
}

}  // namespace quorin
