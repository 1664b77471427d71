#pragma once
// One open SQLite connection, used by one thread at a time and closed when dropped.
// Not safe for concurrent access: a connection never crosses threads.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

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

  // Set by the store's statements when SQLite reports an error on this connection; a kept
  // connection that failed is not used again.
  void mark_failed() { failed_ = true; }
  bool failed() const { return failed_; }

  // A statement prepared once for this connection and kept until it closes, found by its SQL
  // text; the caller resets it after use. Null when it cannot be prepared (the caller prepares
  // its own and gets SQLite's message there).
  sqlite3_stmt* kept_statement(std::string_view sql);

 private:
  void close();

  sqlite3* handle_ = nullptr;
  std::filesystem::path path_;
  bool failed_ = false;
  std::vector<std::pair<std::string, sqlite3_stmt*>> kept_;
};

}  // namespace quorin
