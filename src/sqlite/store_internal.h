#pragma once
// Internal pieces shared by the store's operations.

#include <string>

#include "model/records.h"
#include "sqlite/quorin_database.h"
#include "sqlite/statement.h"
#include "sqlite/thread_connection.h"

namespace quorin::store {

// The 14 columns read_memory_object expects, each prefixed (e.g. "mo.").
inline constexpr int kMemoryObjectColumnCount = 14;
std::string memory_object_columns(std::string_view prefix = "");

// Builds a record (without tags) from a row of memory_object_columns().
Result<MemoryObjectRecord> read_memory_object(const sqlite::Statement& row);

// Runs a statement to its first row; a missing row is the error kNoRows.
Status step_to_row(sqlite::Statement& statement);

// Notes (or notes again) a folder entry that can never be stored as it is.
Status note_unstorable_folder_entry(Connection& connection, const UnstorableFolderEntry& entry);

}  // namespace quorin::store
