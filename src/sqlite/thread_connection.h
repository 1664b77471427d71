#pragma once
// Internal: the connection each thread keeps to a database file between store operations.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/result.h"
#include "sqlite/connection.h"

namespace quorin::store {

// The calling thread's connection to one file for the length of one operation. It converts to
// the Connection that the statements and the static operations take.
class ThreadConnection {
 public:
  explicit ThreadConnection(std::shared_ptr<Connection> connection)
      : connection_(std::move(connection)) {}
  operator Connection&() const { return *connection_; }
  Connection* operator->() const { return connection_.get(); }

 private:
  // Shared with the thread's cache, so a connection replaced while an outer operation of the
  // same thread still uses it stays open until that operation returns.
  std::shared_ptr<Connection> connection_;
};

// What a kept connection serves. A scan's read holds its connection inside a read transaction
// for a whole pass, so it has one of its own: the thread's other operations, which may run
// meanwhile, begin their own transactions on theirs.
enum class ConnectionUse { kOperations, kScanReads };

// The calling thread's open connection to `path` for `use`, opened with QuorinDatabase::connect on first
// use and kept for the next operation of this thread on the same file. One that failed (SQLite
// reported an error on it), that was left inside a transaction, or whose file is no longer the
// one at `path` (deleted, or replaced by another file) is closed and a new one opened. A thread
// keeps connections to a few files at most; they close when the thread ends.
Result<ThreadConnection> thread_connection(const std::filesystem::path& path,
                                           ConnectionUse use = ConnectionUse::kOperations);

// How many operations have asked for their connection, on every thread, since the process
// started: it stands still while the store is idle.
uint64_t operations_begun();

}  // namespace quorin::store
