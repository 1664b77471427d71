#include "updater/testing/update_server.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace quorin::updater::test_support {

TlsFiles make_self_signed_certificate(const std::filesystem::path& folder) {
  TlsFiles files{folder / "server.crt", folder / "server.key"};
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      files.private_key.string() + "' -out '" + files.certificate.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("openssl could not make a certificate");
  return files;
}

struct UpdateServer::Server {
  std::unique_ptr<httplib::Server> http;
  std::thread thread;
};

UpdateServer::UpdateServer(std::optional<TlsFiles> tls) : server_(std::make_unique<Server>()) {
  if (tls) {
    server_->http =
        std::make_unique<httplib::SSLServer>(tls->certificate.c_str(), tls->private_key.c_str());
    scheme_ = "https";
  } else {
    server_->http = std::make_unique<httplib::Server>();
    scheme_ = "http";
  }
  // Every path reaches this handler. The route is copied under the lock, so the response is built
  // without holding the lock.
  server_->http->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::optional<Route> route;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = routes_.find(request.path);
      if (it != routes_.end()) route = it->second;
    }
    if (!route) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    switch (route->kind) {
      case Kind::kBody:
        response.set_content(route->body, "application/octet-stream");
        return;
      // Keeps the connection open until the server stops, then answers 503.
      case Kind::kStalled:
        hold_until_stopped();
        response.status = 503;
        return;
      case Kind::kEndless:
        response.set_chunked_content_provider("application/octet-stream",
                                              [this](size_t, httplib::DataSink& sink) {
                                                // Sends 64 KiB blocks until the server stops or a
                                                // write fails, for example when the client goes
                                                // away.
                                                static const std::string block(64 * 1024, 'x');
                                                if (stopping_) return false;
                                                return sink.write(block.data(), block.size());
                                              });
        return;
      case Kind::kAnnounced: {
        // The body is shared into the provider, which runs after this handler has returned.
        auto body = std::make_shared<std::string>(route->body);
        // Announces route->length bytes but writes the body only once, then waits for shutdown. A
        // client therefore receives less than the announced Content-Length.
        response.set_content_provider(route->length, "application/octet-stream",
                                      [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                        if (offset == 0) sink.write(body->data(), body->size());
                                        hold_until_stopped();
                                        return false;
                                      });
        return;
      }
    }
  });
  // Binding before the thread starts gives the constructor the port, so url() works as soon as it
  // returns.
  port_ = server_->http->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the update server could not listen on 127.0.0.1");
  // listen_after_bind blocks, so it runs on the thread, and the loop below waits until the server
  // is running.
  server_->thread = std::thread([this] { server_->http->listen_after_bind(); });
  while (!server_->http->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateServer::~UpdateServer() {
  // Set before stop(), so handlers waiting in hold_until_stopped or in the endless stream return,
  // and the listening thread can be joined.
  stopping_ = true;
  server_->http->stop();
  if (server_->thread.joinable()) server_->thread.join();
}

std::string UpdateServer::url(const std::string& path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

void UpdateServer::serve(const std::string& path, std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces any earlier route for the same path.
  routes_[path] = Route{Kind::kBody, std::move(body), 0};
}

void UpdateServer::serve_endless(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = Route{Kind::kEndless, {}, 0};
}

void UpdateServer::serve_stalled(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = Route{Kind::kStalled, {}, 0};
}

void UpdateServer::serve_announced(const std::string& path, uint64_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The 1024 bytes sent are fixed; length is only the size announced in the response.
  routes_[path] = Route{Kind::kAnnounced, std::string(1024, 'x'), length};
}

void UpdateServer::forget(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_.erase(path);
}

void UpdateServer::hold_until_stopped() const {
  while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace quorin::updater::test_support
