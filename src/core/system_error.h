#pragma once
// The one place where operating-system error codes become the text that ends our messages.
// Header only, so the text recognition bridge, which links nothing of the application, shares it.

#include <string>
#include <system_error>

namespace quorin {

inline std::string errno_text(int error) { return std::system_category().message(error); }

inline std::string system_error_text(const std::error_code& error) { return error.message(); }

}  // namespace quorin
