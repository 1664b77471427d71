#include "support/fake_gateway.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <thread>

namespace quorin::test_support {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

RecordedRequest record(const httplib::Request& request) {
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.path = request.path;
  for (const auto& [name, value] : request.headers) {
    // httplib adds these itself; they were not sent by the client.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    // Lower-casing the names here lets header() compare them after lowering only the wanted name.
    recorded.headers.emplace_back(lower(name), value);
  }
  recorded.body = request.body;
  return recorded;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

ScriptedResponse ScriptedResponse::json(int status, std::string body) {
  ScriptedResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

ScriptedResponse ScriptedResponse::text(int status, std::string body, std::string content_type) {
  ScriptedResponse response = json(status, std::move(body));
  response.content_type = std::move(content_type);
  return response;
}

ScriptedResponse ScriptedResponse::never_answer() {
  ScriptedResponse response;
  response.behaviour = Behaviour::kNeverAnswer;
  return response;
}

ScriptedResponse ScriptedResponse::close_mid_body(int status, std::string body) {
  ScriptedResponse response = json(status, std::move(body));
  response.behaviour = Behaviour::kCloseMidBody;
  return response;
}

ScriptedResponse ScriptedResponse::stall_mid_body(int status, std::string body) {
  ScriptedResponse response = json(status, std::move(body));
  response.behaviour = Behaviour::kStallMidBody;
  return response;
}

ScriptedResponse ScriptedResponse::head_only(int status, size_t announced) {
  ScriptedResponse response = json(status, "");
  response.behaviour = Behaviour::kHeadOnly;
  response.announced = announced;
  return response;
}

ScriptedResponse ScriptedResponse::chunked(int status, std::string piece, size_t total) {
  ScriptedResponse response = json(status, std::move(piece));
  response.behaviour = Behaviour::kChunked;
  response.announced = total;
  return response;
}

// Rvalue-qualified so calls chain on a freshly built response, as in json(200,
// body).with_header(name, value).
ScriptedResponse&& ScriptedResponse::with_header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

struct FakeGateway::Server {
  httplib::Server http;
  std::thread thread;
};

FakeGateway::FakeGateway() : server_(std::make_unique<Server>()) {
  auto serve = [this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded = record(request);
    // The script runs before the request is logged, so a handler that reads requests() does not
    // see the request it is answering.
    ScriptedResponse scripted = answer(recorded);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(std::move(recorded));
    }
    // Wakes wait_for_requests; handlers held in hold_until_stopped wake too, but they wait again
    // while stopping_ is false.
    changed_.notify_all();

    switch (scripted.behaviour) {
      case ScriptedResponse::Behaviour::kNeverAnswer:
        // The status is set only after the destructor releases the hold.
        hold_until_stopped();
        response.status = 503;
        return;
      case ScriptedResponse::Behaviour::kAnswer:
        response.status = scripted.status;
        for (const auto& [name, value] : scripted.headers) response.set_header(name, value);
        response.set_content(scripted.body, scripted.content_type.c_str());
        return;
      case ScriptedResponse::Behaviour::kCloseMidBody:
      case ScriptedResponse::Behaviour::kStallMidBody: {
        response.status = scripted.status;
        for (const auto& [name, value] : scripted.headers) response.set_header(name, value);
        const bool stall = scripted.behaviour == ScriptedResponse::Behaviour::kStallMidBody;
        auto body = std::make_shared<std::string>(std::move(scripted.body));
        response.set_content_provider(
            body->size(), scripted.content_type.c_str(),
            [this, body, stall](size_t offset, size_t, httplib::DataSink& sink) {
              // Writes only the first half, rounded down, and only once, so a 7-byte body is
              // announced as 7 bytes but only 3 go out.
              if (offset == 0) sink.write(body->data(), body->size() / 2);
              if (stall) hold_until_stopped();
              return false;  // ends the connection with the body incomplete
            });
        return;
      }
      case ScriptedResponse::Behaviour::kHeadOnly:
        response.status = scripted.status;
        for (const auto& [name, value] : scripted.headers) response.set_header(name, value);
        // The provider holds before writing anything, so the announced length is never followed by
        // a body byte.
        response.set_content_provider(scripted.announced, scripted.content_type.c_str(),
                                      [this](size_t, size_t, httplib::DataSink&) {
                                        hold_until_stopped();
                                        return false;
                                      });
        return;
      case ScriptedResponse::Behaviour::kChunked: {
        response.status = scripted.status;
        for (const auto& [name, value] : scripted.headers) response.set_header(name, value);
        auto piece = std::make_shared<std::string>(std::move(scripted.body));
        // offset counts the bytes already sent, so a 4-byte piece with a total of 10 goes out as
        // 4, 4 and a last 2, followed by done().
        const size_t total = scripted.announced;
        response.set_chunked_content_provider(
            scripted.content_type.c_str(), [piece, total](size_t offset, httplib::DataSink& sink) {
              // An empty piece ends the body at once, since repeating it could never reach the
              // total.
              if (offset >= total || piece->empty()) {
                sink.done();
                return true;
              }
              // A write that fails (the client went away) ends the answer.
              return sink.write(piece->data(), std::min(piece->size(), total - offset));
            });
        return;
      }
    }
  };
  // Every listed method is routed to serve with a pattern that matches any path; matching on exact
  // method and path happens in answer().
  const std::string any = ".*";
  server_->http.Get(any, serve);
  server_->http.Post(any, serve);
  server_->http.Put(any, serve);
  server_->http.Patch(any, serve);
  server_->http.Delete(any, serve);
  server_->http.Options(any, serve);
  // Binds an ephemeral port first, so port_ and base_url() are known before the listening thread
  // starts.
  port_ = server_->http.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake gateway could not listen on 127.0.0.1");
  server_->thread = std::thread([this] { server_->http.listen_after_bind(); });
  // stop() is a no-op until the loop runs, so the destructor could wait forever without this.
  while (!server_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeGateway::~FakeGateway() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stopping_ is set and announced before stop(), so handlers held in hold_until_stopped return
    // and the server thread can be joined.
    stopping_ = true;
  }
  changed_.notify_all();
  server_->http.stop();
  if (server_->thread.joinable()) server_->thread.join();
}

std::string FakeGateway::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeGateway::on(const std::string& method, const std::string& path,
                     ScriptedResponse response) {
  // The response is copied into the handler and copied again for each request, so one script
  // answers any number of requests.
  on(method, path, [response](const RecordedRequest&) { return response; });
}

void FakeGateway::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[{method, path}] = std::move(handler);
}

ScriptedResponse FakeGateway::answer(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = routes_.find({request.method, request.path});
    // The handler is copied out so it runs without the mutex held, which lets it call requests()
    // or on() without locking the non-recursive mutex twice.
    if (found != routes_.end()) handler = found->second;
  }
  if (!handler) return ScriptedResponse::json(404, R"({"error":"Not scripted"})");
  return handler(request);
}

void FakeGateway::hold_until_stopped() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate ignores the wake-ups that each new request causes.
  changed_.wait(lock, [this] { return stopping_; });
}

std::vector<RecordedRequest> FakeGateway::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so the caller can read it while new requests arrive.
  return requests_;
}

std::vector<RecordedRequest> FakeGateway::requests_to(const std::string& method,
                                                      const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& request : requests_) {
    if (request.method == method && request.path == path) matching.push_back(request);
  }
  return matching;
}

size_t FakeGateway::request_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

bool FakeGateway::wait_for_requests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns at once when n requests are already logged; otherwise it returns the predicate's final
  // value, which is false on timeout.
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

}  // namespace quorin::test_support
