#pragma once
// A fake cloud gateway for tests: an HTTP server on 127.0.0.1 at an ephemeral port, started in
// the test process. Each test scripts the answers per method and path and reads back every
// request it received (method, path, headers, body bytes). Unscripted requests are recorded and
// answered with 404 {"error":"Not scripted"}.
//
// Safe for concurrent access: requests arrive on the server's own threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorin::test_support {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;                                          // the bytes as received

  // The first header of that name (compared without case), if any.
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
};

struct ScriptedResponse {
  enum class Behaviour {
    kAnswer,        // status, headers and the whole body
    kNeverAnswer,   // accepts the request and sends nothing until the gateway stops
    kCloseMidBody,  // sends the head announcing the whole body, then part of it, then closes
    kStallMidBody,  // sends the head and part of the body, then nothing until the gateway stops
    kHeadOnly,      // sends the head announcing `announced` bytes, then nothing until it stops
    kChunked,       // sends `body` again and again as chunks until `announced` bytes went out
  };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type = "application/json";
  Behaviour behaviour = Behaviour::kAnswer;
  size_t announced = 0;  // kHeadOnly: the announced length; kChunked: the total sent

  static ScriptedResponse json(int status, std::string body);
  static ScriptedResponse text(int status, std::string body, std::string content_type);
  static ScriptedResponse never_answer();
  // body is the whole announced body; only its first half is sent.
  static ScriptedResponse close_mid_body(int status, std::string body);
  static ScriptedResponse stall_mid_body(int status, std::string body);
  static ScriptedResponse head_only(int status, size_t announced);
  // A chunked body of `total` bytes made of `piece` repeated (the last copy cut to fit).
  static ScriptedResponse chunked(int status, std::string piece, size_t total);
  ScriptedResponse&& with_header(std::string name, std::string value) &&;
};

class FakeGateway {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  FakeGateway();  // listening when the constructor returns
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  // "http://127.0.0.1:<port>", the base URL to hand to the services.
  std::string base_url() const;
  int port() const { return port_; }

  // Every later request with this method and path gets the response (replacing earlier scripts).
  void on(const std::string& method, const std::string& path, ScriptedResponse response);
  void on(const std::string& method, const std::string& path, Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& method,
                                           const std::string& path) const;
  size_t request_count() const;
  // Waits until at least n requests arrived; false after the limit.
  bool wait_for_requests(size_t n, std::chrono::milliseconds limit) const;

 private:
  struct Server;
  ScriptedResponse answer(const RecordedRequest& request);
  void hold_until_stopped();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<RecordedRequest> requests_;
  bool stopping_ = false;
  int port_ = 0;
  std::unique_ptr<Server> server_;
};

}  // namespace quorin::test_support
