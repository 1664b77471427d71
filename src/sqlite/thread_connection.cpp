#include "sqlite/thread_connection.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "sqlite/quorin_database.h"

namespace quorin::store {
namespace {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Absent when the file is not there. While a connection keeps its file open, the file's inode
// cannot be given to another file, so an equal identity is the same file.
std::optional<FileIdentity> identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

struct KeptConnection {
  std::filesystem::path path;
  ConnectionUse use = ConnectionUse::kOperations;
  std::shared_ptr<Connection> connection;
  std::optional<FileIdentity> file;
};

// Most recently used first. Tests and tools open many files on one thread: the oldest closes.
constexpr size_t kMaxKeptPerThread = 4;
thread_local std::vector<KeptConnection> kept;

std::atomic<uint64_t> operations{0};

bool still_usable(const KeptConnection& entry) {
  if (entry.connection->failed()) return false;
  // No operation of this thread is running on it, so an open transaction is a leftover.
  if (entry.connection.use_count() == 1 && sqlite3_get_autocommit(entry.connection->get()) == 0) {
    return false;
  }
  const auto file = identity(entry.path);
  return file && file == entry.file;
}

}  // namespace

uint64_t operations_begun() { return operations.load(std::memory_order_relaxed); }

Result<ThreadConnection> thread_connection(const std::filesystem::path& path, ConnectionUse use) {
  operations.fetch_add(1, std::memory_order_relaxed);
  auto found = std::find_if(kept.begin(), kept.end(), [&](const KeptConnection& entry) {
    return entry.use == use && entry.path == path;
  });
  if (found != kept.end() && still_usable(*found)) {
    std::rotate(kept.begin(), found, found + 1);
    return ThreadConnection(kept.front().connection);
  }
  if (found != kept.end()) kept.erase(found);

  auto opened = QuorinDatabase::connect(path);
  if (!opened) return pass_error(opened);
  KeptConnection entry{path, use, std::make_shared<Connection>(std::move(*opened)), identity(path)};
  kept.insert(kept.begin(), std::move(entry));
  if (kept.size() > kMaxKeptPerThread) kept.pop_back();
  return ThreadConnection(kept.front().connection);
}

}  // namespace quorin::store
