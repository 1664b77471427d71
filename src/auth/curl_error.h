#pragma once
// The one place where libcurl's failures become text.

#include <curl/curl.h>

#include <string>

namespace quorin {

// The error buffer's detail when libcurl filled it, otherwise curl_easy_strerror.
std::string curl_error_text(CURLcode code, const char* error_buffer);

}  // namespace quorin
