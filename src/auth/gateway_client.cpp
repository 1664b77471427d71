#include "auth/gateway_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <new>

#include "core/json.h"
#include "core/text.h"
#include "libcurl/curl_error.h"

namespace quorin {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Header fields are surrounded by optional spaces and tabs only; any other byte at either end
// (a vertical tab, a form feed) belongs to the value, so that the flows can judge it.
std::string_view trim_spaces_and_tabs(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string_view without_line_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The announced body length is beyond the limit (a length too long to count is too).
bool announces_too_much(std::string_view content_length) {
  if (content_length.empty()) return false;
  size_t value = 0;
  for (const char c : content_length) {
    if (c < '0' || c > '9') return false;  // not a length; libcurl judges it
    if (value > (kGatewayResponseLimit - static_cast<size_t>(c - '0')) / 10) return true;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return value > kGatewayResponseLimit;
}

// What the callbacks collect while libcurl runs the transfer.
struct Exchange {
  BodyReading body_reading = BodyReading::kAlways;
  bool head_complete = false;
  bool stopped_at_head = false;  // the body was not wanted: the transfer ended with the head
  bool too_large = false;        // the body is, or was announced to be, beyond the limit
  uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool out_of_memory = false;
  bool callback_failed = false;  // anything else thrown inside a callback

  bool body_wanted() const {
    const bool success = status >= 200 && status <= 299;
    return body_reading == BodyReading::kAlways ||
           (body_reading == BodyReading::kOnlyOnFailure && !success);
  }
};

// The final head has arrived: whether the transfer goes on to the body. Answers false (and the
// callback aborts the transfer) for a body that is not wanted or is announced beyond the limit.
bool continue_after_head(Exchange& exchange) {
  if (!exchange.body_wanted()) {
    exchange.stopped_at_head = true;
    return false;
  }
  for (const auto& [name, value] : exchange.headers) {
    if (name != "content-length") continue;
    if (announces_too_much(value)) {
      exchange.too_large = true;
      return false;
    }
    break;
  }
  return true;
}

// Sees every header line of every response in the exchange, interim 1xx ones included; the head
// is complete at the blank line after a final status line.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  try {
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      exchange->headers.clear();
      exchange->status = 0;
      const size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        unsigned value = 0;
        for (size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
          const char c = line[i];
          if (c < '0' || c > '9') break;
          value = value * 10 + static_cast<unsigned>(c - '0');
        }
        exchange->status = static_cast<uint16_t>(value);
      }
      return length;
    }
    const std::string_view field = without_line_end(line);
    if (field.empty()) {
      const bool interim =
          exchange->status >= 100 && exchange->status <= 199 && exchange->status != 101;
      if (interim) return length;
      exchange->head_complete = true;
      return continue_after_head(*exchange) ? length : 0;  // 0 ends the transfer here
    }
    const size_t colon = field.find(':');
    if (colon != std::string_view::npos) {
      exchange->headers.emplace_back(
          lossy_utf8(lower_ascii(trim_spaces_and_tabs(field.substr(0, colon)))),
          lossy_utf8(trim_spaces_and_tabs(field.substr(colon + 1))));
    }
    return length;
  } catch (const std::bad_alloc&) {
    exchange->out_of_memory = true;
    return 0;  // aborts the transfer
  } catch (...) {
    exchange->callback_failed = true;  // nothing may unwind through libcurl
    return 0;
  }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  try {
    // Counted as it arrives, so that an endless chunked body is refused at the limit.
    if (length > kGatewayResponseLimit - exchange->body.size()) {
      exchange->too_large = true;
      return 0;
    }
    exchange->body.append(data, length);
    return length;
  } catch (const std::bad_alloc&) {
    exchange->out_of_memory = true;
    return 0;
  } catch (...) {
    exchange->callback_failed = true;
    return 0;
  }
}

// Frees the header list on every path out of send().
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

}  // namespace

struct GatewayClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

std::optional<std::string> GatewayResponse::header(std::string_view name) const {
  const std::string wanted = lower_ascii(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

GatewayClient::GatewayClient(std::string base_url, std::unique_ptr<Handle> handle)
    : base_url_(std::move(base_url)), handle_(std::move(handle)) {}
GatewayClient::GatewayClient(GatewayClient&&) noexcept = default;
GatewayClient& GatewayClient::operator=(GatewayClient&&) noexcept = default;
GatewayClient::~GatewayClient() = default;

Result<GatewayClient> GatewayClient::create(std::string base_url, uint64_t timeout_seconds) {
  init_curl_once();
  if (timeout_seconds > static_cast<uint64_t>(LONG_MAX)) {
    return fail("time-out of {} seconds is too long", timeout_seconds);
  }
  auto handle = std::make_unique<Handle>();
  handle->curl = curl_easy_init();
  if (handle->curl == nullptr) return fail("libcurl could not create a transfer handle");
  // The client's only setting: the total time-out of every transfer.
  const CURLcode code =
      curl_easy_setopt(handle->curl, CURLOPT_TIMEOUT, static_cast<long>(timeout_seconds));
  if (code != CURLE_OK) return fail(curl_error_text(code, nullptr));
  return GatewayClient(std::move(base_url), std::move(handle));
}

namespace {

std::unexpected<GatewayFailure> transport_failure(std::string detail) {
  return std::unexpected(GatewayFailure{GatewayFailureKind::kTransport, std::move(detail)});
}

// What send() prepares before the handle points into its frame: the header lines and the body.
struct PreparedRequest {
  HeaderList headers;
  std::string body_text;
};

// Everything that can fail is prepared here, before the transfer is configured.
Expected<void, GatewayFailure> prepare_request(const GatewayRequest& request,
                                                    PreparedRequest& prepared) {
  // A line break would end the header early and let the rest of the token become headers.
  if (request.bearer_token &&
      request.bearer_token->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return transport_failure("the credential contains a line break and cannot be sent");
  }
  bool headers_built = true;
  if (request.bearer_token) {
    headers_built &= prepared.headers.add("Authorization: Bearer " + *request.bearer_token);
  }
  if (request.method == HttpMethod::kPost && request.body) {
    prepared.body_text = gateway_json_body_text(*request.body);
    headers_built &= prepared.headers.add("Content-Type: application/json");
  } else if (request.method == HttpMethod::kPost) {
    // A POST without a body names no content type (libcurl would add a form type).
    headers_built &= prepared.headers.add("Content-Type:");
  }
  if (!headers_built) return transport_failure("could not build the request headers");
  return {};
}

// Points the handle at this request: URL, callbacks, method, body and headers.
void configure_transfer(CURL* curl, const GatewayRequest& request, const std::string& url,
                        const PreparedRequest& prepared, Exchange& exchange, char* error_buffer) {
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  if (request.method == HttpMethod::kPost) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(prepared.body_text.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, prepared.body_text.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, prepared.headers.list);
}

// Runs the transfer; afterwards the handle keeps no pointer into the caller's frame.
CURLcode perform_transfer(CURL* curl) {
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  return code;
}

// A failed transfer: a body-read failure once the head was complete, else a transport failure.
GatewayFailure transfer_failure(CURLcode code, const Exchange& exchange, const char* error_buffer) {
  std::string detail = exchange.too_large       ? fmt::format("the response is larger than {} MiB",
                                                              kGatewayResponseLimit >> 20)
                       : exchange.out_of_memory ? std::string("the response does not fit in memory")
                       : exchange.callback_failed ? std::string("the response could not be read")
                                                  : curl_error_text(code, error_buffer);
  if (exchange.head_complete) {
    return GatewayFailure{GatewayFailureKind::kBodyRead, std::move(detail), exchange.status};
  }
  return GatewayFailure{GatewayFailureKind::kTransport, std::move(detail)};
}

GatewayResponse collect_response(CURL* curl, Exchange& exchange) {
  GatewayResponse response;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.status =
      status > 0 && status <= 0xFFFF ? static_cast<uint16_t>(status) : exchange.status;
  response.headers = std::move(exchange.headers);
  response.body = lossy_utf8(exchange.body);
  return response;
}

}  // namespace

Expected<GatewayResponse, GatewayFailure> GatewayClient::send(const GatewayRequest& request) {
  try {
    PreparedRequest prepared;
    if (auto ready = prepare_request(request, prepared); !ready) {
      return pass_error(ready);
    }
    CURL* curl = handle_->curl;
    char error_buffer[CURL_ERROR_SIZE] = {};
    Exchange exchange;
    exchange.body_reading = request.body_reading;
    const std::string url = base_url_ + request.path;
    configure_transfer(curl, request, url, prepared, exchange, error_buffer);
    const CURLcode code = perform_transfer(curl);
    if (exchange.stopped_at_head) return collect_response(curl, exchange);
    if (code != CURLE_OK) return std::unexpected(transfer_failure(code, exchange, error_buffer));
    if (!exchange.head_complete) return transport_failure("no response head was received");
    return collect_response(curl, exchange);
  } catch (const std::bad_alloc&) {
    return transport_failure("out of memory");
  }
}

Result<GatewayClient> create_account_client(std::string base_url, uint64_t timeout_seconds) {
  auto client = GatewayClient::create(std::move(base_url), timeout_seconds);
  if (!client) return fail("Could not create Quorin HTTP client: {}", client.error());
  return client;
}

Result<GatewayClient> create_ai_client(std::string base_url, uint64_t timeout_seconds) {
  auto client = GatewayClient::create(std::move(base_url), timeout_seconds);
  if (!client) return fail("Could not create Quorin AI HTTP client: {}", client.error());
  return client;
}

std::string gateway_json_body_text(const GatewayJsonBody& body) {
  size_t estimate = 2;
  for (const auto& [key, value] : body) estimate += key.size() + value.size() + 6;
  std::string out;
  out.reserve(estimate);
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : body) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, key);
    out.push_back(':');
    append_json_string(out, value);
  }
  out.push_back('}');
  return out;
}

}  // namespace quorin
