/*
 * Downloads one URL with a libcurl easy handle and hands the body to the caller's sink. http_get
 * sets the limits, TLS checks and protocols, and curl_easy_perform then calls on_body for each
 * block with a Transfer holding the options, sink, progress callback and counters. on_body checks
 * the HTTP status before the first block, enforces the byte limit, forwards the data and throttles
 * progress reports. When it refuses a block it records a message in Transfer::failure, which
 * http_get prefers over libcurl's own error. http_get_text collects the body into a string.
 */
#include "updater/http_fetch.h"

#include <curl/curl.h>

#include <climits>
#include <memory>
#include <new>
#include <string_view>

#include "libcurl/curl_error.h"

namespace quorin::updater {
namespace {

// State shared by http_get and on_body for one transfer; the pointers refer to http_get's
// arguments and live as long as that call.
struct Transfer {
  CURL* curl = nullptr;
  const FetchOptions* options = nullptr;
  const BodySink* sink = nullptr;
  const FetchProgressCallback* progress = nullptr;
  FetchProgress state;
  // The value of received at the last progress report, used to space reports apart.
  uint64_t reported = 0;
  bool checked_status = false;
  std::optional<std::string> failure;  // ours, when a callback ended the transfer
};

constexpr uint64_t kProgressStep = 64 * 1024;

// libcurl write callback: returning anything other than length makes libcurl stop the transfer
// with an error, which is how each refusal here ends it.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  try {
    // Headers are complete once body data arrives, so the status and the announced length are read
    // once, on the first block.
    if (!transfer->checked_status) {
      long status = 0;
      curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
      if (status < 200 || status > 299) {
        transfer->failure = fmt::format("the server answered with status {}", status);
        return 0;
      }
      curl_off_t announced = -1;
      curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (announced >= 0) transfer->state.total = static_cast<uint64_t>(announced);
      transfer->checked_status = true;
      if (*transfer->progress) (*transfer->progress)(transfer->state);
    }
    // Written as a subtraction so received + length cannot overflow, since received never exceeds
    // max_bytes. With a limit of 100, 90 bytes received and a 20-byte block, 20 > 10 fails.
    if (length > transfer->options->max_bytes - transfer->state.received) {
      transfer->failure =
          fmt::format("it is larger than the limit of {} bytes", transfer->options->max_bytes);
      return 0;
    }
    if (auto written = (*transfer->sink)(data, length); !written) {
      transfer->failure = written.error();
      return 0;
    }
    transfer->state.received += length;
    // Reports at most once per 64 KiB received; the final report is left to http_get.
    if (*transfer->progress && transfer->state.received - transfer->reported >= kProgressStep) {
      transfer->reported = transfer->state.received;
      (*transfer->progress)(transfer->state);
    }
    return length;
  } catch (const std::bad_alloc&) {
    transfer->failure = "out of memory";
    return 0;
  }
}

struct CurlHandle {
  CURL* curl = curl_easy_init();
  ~CurlHandle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

// libcurl reads 0 as no time-out, so zero or negative becomes one second, and large values are
// clamped to what a long holds.
long seconds_option(std::chrono::seconds value) {
  return value.count() <= 0 ? 1L : static_cast<long>(std::min<long long>(value.count(), LONG_MAX));
}

}  // namespace

Status http_get(const std::string& url, const FetchOptions& options, const BodySink& sink,
                const FetchProgressCallback& progress) {
  init_curl_once();
  CurlHandle handle;
  if (handle.curl == nullptr) return fail("libcurl could not create a transfer handle");
  CURL* curl = handle.curl;
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer{curl, &options, &sink, &progress};

  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for time-outs, which lets transfers run on any thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, seconds_option(options.total_timeout));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, seconds_option(options.stall_timeout));
  // A speed below one byte per second, lasting for the stall time, ends the transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds_option(options.stall_timeout));
  // An announced length above the limit fails before the body; chunked bodies are counted.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(std::min<uint64_t>(options.max_bytes, LLONG_MAX)));
  if (options.follow_redirects) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(curl);
  // A message set by on_body explains the resulting write error better than libcurl's code for it.
  if (transfer.failure) return fail(*transfer.failure);
  if (code == CURLE_FILESIZE_EXCEEDED) {
    return fail("it is larger than the limit of {} bytes", options.max_bytes);
  }
  if (code != CURLE_OK) return fail(curl_error_text(code, error_buffer));
  // Checked again because an answer with no body never reaches on_body.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return fail("the server answered with status {}", status);
  // A last report is sent when bytes arrived since the previous one. reported still being 0 covers
  // bodies under 64 KiB and empty bodies, which get exactly one report here.
  if (progress && (transfer.reported != transfer.state.received || transfer.reported == 0)) {
    progress(transfer.state);
  }
  return {};
}

Result<std::string> http_get_text(const std::string& url, const FetchOptions& options) {
  std::string body;
  // The sink never fails, so only options.max_bytes bounds the string.
  auto fetched = http_get(url, options, [&](const char* data, size_t size) -> Status {
    body.append(data, size);
    return {};
  });
  if (!fetched) return pass_error(fetched);
  return body;
}

}  // namespace quorin::updater
