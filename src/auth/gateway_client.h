#pragma once
// The cloud gateway client: one HTTP request per client, with a total time-out and nothing else
// of the system's own set (no user agent, cookies, redirects, compression or TLS settings).
//
// A request ends in one of three outcomes that every flow reports with its own message:
//   - a transport failure before the response head (resolution, connection, TLS, time-out);
//   - a failure while reading the body after the head arrived (including the time-out, and a
//     body larger than kGatewayResponseLimit, refused on its announced length when it has one);
//   - a response: the status, the headers and the whole body as lossy UTF-8.
// The status is judged by the caller (is_success, format_gateway_error) after the body is read,
// except for a request whose body is not wanted (BodyReading): it ends with the response head.
//
// A client is not shared between threads; requests share nothing, so any number may run at once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quorin {

enum class HttpMethod { kGet, kPost };

// A JSON object of string members. The map keeps keys in ascending byte order and unique, which
// is the order in which they go out.
using GatewayJsonBody = std::map<std::string, std::string>;

// The largest response body the client takes in; far above any answer of the gateway.
inline constexpr size_t kGatewayResponseLimit = size_t{16} << 20;

// Which answers' bodies are read. A body that is not read is not waited for: the transfer ends
// with the response head, and the response carries an empty body.
enum class BodyReading {
  kAlways,
  kOnlyOnFailure,  // read only for a status outside 200..299
  kNever,
};

struct GatewayRequest {
  HttpMethod method = HttpMethod::kGet;
  std::string path;                         // begins with "/"; appended to the base URL as is
  std::optional<std::string> bearer_token;  // sent as "Authorization: Bearer <token>"
  std::optional<GatewayJsonBody> body;      // sent compact, with "Content-Type: application/json"
  BodyReading body_reading = BodyReading::kAlways;
};

struct GatewayResponse {
  uint16_t status = 0;
  // Names lower-cased; values without the spaces and tabs around them, every other byte kept.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // invalid UTF-8 replaced by U+FFFD; empty when not read

  bool is_success() const { return status >= 200 && status <= 299; }
  // The first header of that name (compared without case), if any.
  std::optional<std::string> header(std::string_view name) const;
};

enum class GatewayFailureKind {
  kTransport,  // nothing usable arrived: no response head
  kBodyRead,   // the head arrived, reading the body failed
};

struct GatewayFailure {
  GatewayFailureKind kind;
  std::string detail;   // the HTTP client's error text
  uint16_t status = 0;  // kBodyRead: the status of the head that did arrive; otherwise 0
};

class GatewayClient {
 public:
  // A client for requests under base_url (an origin without trailing slash) whose every request
  // has a total time-out of timeout_seconds. Fails with the HTTP client's error text.
  static Result<GatewayClient> create(std::string base_url, uint64_t timeout_seconds);

  GatewayClient(GatewayClient&&) noexcept;
  GatewayClient& operator=(GatewayClient&&) noexcept;
  ~GatewayClient();

  // Sends one request and waits for the whole response. Never throws.
  Expected<GatewayResponse, GatewayFailure> send(const GatewayRequest& request);

 private:
  struct Handle;
  explicit GatewayClient(std::string base_url, std::unique_ptr<Handle> handle);
  std::string base_url_;
  std::unique_ptr<Handle> handle_;
};

// The client of the account and device flows; failure: "Could not create Quorin HTTP client: {}".
Result<GatewayClient> create_account_client(std::string base_url, uint64_t timeout_seconds);
// The client of the two AI requests; failure: "Could not create Quorin AI HTTP client: {}".
Result<GatewayClient> create_ai_client(std::string base_url, uint64_t timeout_seconds);

// The compact JSON text of a request body, keys in ascending byte order.
std::string gateway_json_body_text(const GatewayJsonBody& body);

// The message for a response whose status is outside 200..299: "Quorin returned {}: {}" with
// the first string member of "error", "message" or "code" of a JSON object body, otherwise
// "Quorin returned {}.". Never fails.
std::string format_gateway_error(uint16_t status, std::string_view body);

}  // namespace quorin
