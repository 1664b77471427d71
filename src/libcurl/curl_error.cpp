/*
 * Runs libcurl's global set-up once per process, and turns a failed call into text, preferring the
 * error buffer's detail over the code's generic message.
 */
#include "libcurl/curl_error.h"

#include <mutex>
#include <string_view>

namespace quorin {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string curl_error_text(CURLcode code, const char* error_buffer) {
  std::string_view detail = error_buffer != nullptr ? std::string_view(error_buffer) : "";
  // Trailing line breaks are trimmed, so "timeout\r\n" becomes "timeout".
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
    detail.remove_suffix(1);
  }
  if (!detail.empty()) return std::string(detail);
  return curl_easy_strerror(code);
}

}  // namespace quorin
