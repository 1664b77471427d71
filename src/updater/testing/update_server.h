#pragma once
// An HTTP (or, with a certificate, HTTPS) server on 127.0.0.1 at an ephemeral port for the
// updater's tests: fixed bodies, bodies that never end, answers that stall, and 404 for the rest.
// Safe for concurrent access: requests arrive on the server's own threads.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quorin::updater::test_support {

struct TlsFiles {
  std::filesystem::path certificate;
  std::filesystem::path private_key;
};

// A self-signed certificate for 127.0.0.1, made with the openssl command-line program.
TlsFiles make_self_signed_certificate(const std::filesystem::path& folder);

class UpdateServer {
 public:
  explicit UpdateServer(std::optional<TlsFiles> tls = std::nullopt);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::string url(const std::string& path) const;

  void serve(const std::string& path, std::string body);
  void serve_endless(const std::string& path);  // a chunked body that never ends
  void serve_stalled(const std::string& path);  // accepts, then sends nothing
  // Announces length bytes but sends only the first bytes of body, then nothing.
  void serve_announced(const std::string& path, uint64_t length);
  void forget(const std::string& path);  // 404 from now on

 private:
  enum class Kind { kBody, kEndless, kStalled, kAnnounced };
  struct Route {
    Kind kind = Kind::kBody;
    std::string body;
    uint64_t length = 0;
  };
  struct Server;

  void hold_until_stopped() const;

  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::atomic<bool> stopping_{false};
  std::string scheme_;
  int port_ = 0;
  std::unique_ptr<Server> server_;
};

}  // namespace quorin::updater::test_support
