#pragma once
// What every libcurl user here shares: the library's one-time set-up, and the one place where
// its failures become text.

#include <curl/curl.h>

#include <string>

namespace quorin {

// Initialises libcurl for the process on the first call; every later call returns at once.
void init_curl_once();

// The error buffer's detail when libcurl filled it, otherwise curl_easy_strerror.
std::string curl_error_text(CURLcode code, const char* error_buffer);

}  // namespace quorin
