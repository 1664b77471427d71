// Folding the write-ahead log back into the database file: when the store has been idle, and at
// the orderly end of a run.

#include <sys/stat.h>

#include <memory>

#include "sqlite/quorin_database.h"
#include "sqlite/store_internal.h"

namespace quorin {
namespace {

// The log's length in bytes; 0 when it is empty or not there.
uint64_t log_size(const std::filesystem::path& database_path) {
  struct stat info {};
  const std::string log = database_path.string() + "-wal";
  return ::stat(log.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Through the pragma rather than sqlite3_wal_checkpoint_v2: preparing it reads the database
// header, so a connection that has read nothing yet knows the file is in WAL mode.
Status checkpoint_on(Connection& connection) {
  auto pragma = sqlite::Statement::prepare(connection, "PRAGMA wal_checkpoint(TRUNCATE)");
  if (!pragma) return fail("Could not checkpoint Quorin SQLite database: {}", pragma.error());
  auto row = pragma->step();
  if (!row) return fail("Could not checkpoint Quorin SQLite database: {}", row.error());
  // The first column is 1 when a reader or writer kept the checkpoint from finishing.
  auto busy = *row ? pragma->integer(0) : Result<int64_t>(0);
  if (!busy) return fail("Could not checkpoint Quorin SQLite database: {}", busy.error());
  if (*busy != 0) return fail("Could not checkpoint Quorin SQLite database: database is busy");
  return {};
}

// How often the end of a run tries again when a writer got in between its checkpoint and its
// lock.
constexpr int kExitAttempts = 5;

}  // namespace

Status QuorinDatabase::checkpoint() const {
  if (log_size(path_) == 0) return {};
  auto connection = connect(path_);
  if (!connection) return pass_error(connection);
  return checkpoint_on(*connection);
}

Status QuorinDatabase::checkpoint_for_exit() const {
  // Kept open, holding the write lock, until the process ends or is replaced (SQLite opens its
  // files close-on-exec): a thread that is still running then cannot add to the log.
  static Connection* held = nullptr;
  if (held != nullptr) return {};
  auto opened = connect(path_);
  if (!opened) return pass_error(opened);
  auto connection = std::make_unique<Connection>(std::move(*opened));
  for (int attempt = 0; attempt < kExitAttempts; ++attempt) {
    Status folded = checkpoint_on(*connection);
    if (Status locked = sqlite::exec(*connection, "BEGIN IMMEDIATE"); !locked) {
      return fail("Could not checkpoint Quorin SQLite database: {}", locked.error());
    }
    if (!folded || log_size(path_) == 0) {
      held = connection.release();
      return folded;
    }
    // A writer committed between the checkpoint and the lock: fold that in too.
    (void)sqlite::exec(*connection, "ROLLBACK");
  }
  return fail("Could not checkpoint Quorin SQLite database: the log kept growing.");
}

}  // namespace quorin
