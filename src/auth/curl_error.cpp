/*
 * Turns a libcurl failure code into text, preferring the message that libcurl wrote into the error
 * buffer.
 */
#include "auth/curl_error.h"

#include <string_view>

namespace quorin {

std::string curl_error_text(CURLcode code, const char* error_buffer) {
  std::string_view detail = error_buffer != nullptr ? std::string_view(error_buffer) : "";
  // Trailing line ends are dropped, so a buffer holding only "\r\n" falls back to
  // curl_easy_strerror.
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
    detail.remove_suffix(1);
  }
  if (!detail.empty()) return std::string(detail);
  return curl_easy_strerror(code);
}

}  // namespace quorin
