#pragma once
// One open SQLite connection, owned by one operation on one thread and closed when dropped.
// Not safe for concurrent access: a connection never crosses threads.

#include <filesystem>
#include <string>

struct sqlite3;

namespace quorin {

class Connection {
 public:
  // Takes ownership of an open handle (QuorinDatabase::connect makes them).
  explicit Connection(sqlite3* handle, std::filesystem::path path)
      : handle_(handle), path_(std::move(path)) {}
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return handle_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  sqlite3* handle_ = nullptr;
  std::filesystem::path path_;
};

}  // namespace quorin
