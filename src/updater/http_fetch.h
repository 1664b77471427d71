#pragma once
// HTTP GET with libcurl for the feed and the artifacts: TLS verified against the system's
// certificate authorities, a total time-out, a stall time-out, a size limit, http and https only.
// Each call makes its own transfer handle; calls share nothing and may run on any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace quorin::updater {

struct FetchOptions {
  uint64_t max_bytes = 0;                  // the body may not be larger
  std::chrono::seconds total_timeout{30};  // the whole transfer, connection included
  std::chrono::seconds stall_timeout{30};  // no byte for this long ends the transfer
  bool follow_redirects = false;           // up to five, to http or https only
};

struct FetchProgress {
  uint64_t received = 0;
  std::optional<uint64_t> total;  // when the server announced the length
};

// Receives the body block by block; a failure ends the transfer with its message.
using BodySink = std::function<Status(const char* data, size_t size)>;
using FetchProgressCallback = std::function<void(const FetchProgress&)>;

// Fails with a fragment for the caller's sentence: the HTTP client's error text, "the server
// answered with status 404", "it is larger than the limit of N bytes" or the sink's message.
// A body is passed to the sink only from a 2xx answer.
Status http_get(const std::string& url, const FetchOptions& options, const BodySink& sink,
                const FetchProgressCallback& progress = {});

// The whole body of a small document.
Result<std::string> http_get_text(const std::string& url, const FetchOptions& options);

}  // namespace quorin::updater
