// What an import stores, as text that two builds can be compared by (compare_stored_output.sh).
//
//   stored_output_dump [COUNT]
//
// Renders COUNT screenshots (default 200, the same ones as the screenshots benchmark), drops them
// into a watched folder at once, waits until every object has left "processing" and the queue is
// idle, and prints, object by object in file-name order: the events the object had, in order
// (name and status), its stored status and text, every segment (text, language, confidence to
// the last bit, region, order) and its search row. Ids and times are left out: they differ from
// run to run.

#include <sqlite3.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ai/vision_analysis_service.h"
#include "screenshot_fixtures.h"
#include "secrets/memory_keychain.h"
#include "secrets/secret_store.h"
#include "shell/app_handle.h"
#include "sqlite/quorin_database.h"
#include "support/temp_dir.h"
#include "watchers/folder_watcher.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

// Each object's events in order, by its id, and whether the queue went idle.
class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, const OrderedJson& payload) override {
    std::lock_guard lock(mutex_);
    if (event == "folder-scan-progress") {
      idle_ = payload["pendingFiles"] == 0 && payload["isScanning"] == false;
    } else if (payload.is_object() && payload.contains("id")) {
      const std::string id = payload["id"].get<std::string>();
      const std::string status = payload.value("processingStatus", std::string());
      events_[id].push_back(std::string(event) + " " + status);
      if (event == "memory-object-updated" && status != "processing") ++settled_;
    } else {
      other_.push_back(std::string(event) + " " + payload.dump());
    }
    changed_.notify_all();
  }
  void wait_until_settled(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return settled_ >= count && idle_; });
  }
  std::map<std::string, std::vector<std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> other() {
    std::lock_guard lock(mutex_);
    return other_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<std::string>> events_;
  std::vector<std::string> other_;
  int settled_ = 0;
  bool idle_ = false;
};

std::string column(sqlite3_stmt* statement, int i) {
  const unsigned char* text = sqlite3_column_text(statement, i);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
}

// Every row of `sql` with `id` bound to its first parameter, each column quoted as SQL writes it.
std::vector<std::string> rows(sqlite3* db, const char* sql, const std::string& id) {
  std::vector<std::string> out;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    out.push_back(std::string("cannot read: ") + sqlite3_errmsg(db));
    return out;
  }
  sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      row += (i > 0 ? " | " : "") + column(statement, i);
    }
    out.push_back(row);
  }
  sqlite3_finalize(statement);
  return out;
}

int run(int count) {
  test_support::TempDir staging;
  const std::vector<bench::Screenshot> shots = bench::render_screenshots(staging.path(), count, 7);
  test_support::TempDir data;
  test_support::ScopedEnv env{"XDG_DATA_HOME", data.path().c_str()};
  auto sink = std::make_shared<RecordingSink>();
  AppHandle app{sink, std::make_shared<Runtime>(), PathResolver("com.quorin.bench.stored")};
  Result<QuorinDatabase> database = QuorinDatabase::initialize(PathResolver("com.quorin.bench.stored"));
  if (!database) {
    std::fprintf(stderr, "no database: %s\n", database.error().c_str());
    return 1;
  }
  // Nobody is signed in: no AI step.
  VisionAnalysisService ai{"http://127.0.0.1:9", SecretStore(std::make_shared<MemoryKeychain>())};
  test_support::TempDir watched;
  FolderWatcher watcher;
  if (!watcher.start(app, *database, watched.path(), false, ai)) {
    std::fprintf(stderr, "the watcher did not start\n");
    return 1;
  }
  for (const bench::Screenshot& shot : shots) fs::rename(shot.path, watched / shot.path.filename());
  sink->wait_until_settled(count);

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database->path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s\n", database->path().c_str());
    return 1;
  }
  std::map<std::string, std::string> id_by_name;
  {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, local_path FROM memory_objects", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      id_by_name[fs::path(column(statement, 1)).filename().string()] = column(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  const auto events = sink->events();
  for (const auto& [name, id] : id_by_name) {
    std::printf("== %s\n", name.c_str());
    if (auto it = events.find(id); it != events.end()) {
      for (const std::string& event : it->second) std::printf("event %s\n", event.c_str());
    }
    for (const std::string& row :
         rows(db, "SELECT processing_status, title, quote(content_text) FROM memory_objects "
                  "WHERE id = ?1", id)) {
      std::printf("object %s\n", row.c_str());
    }
    for (const std::string& row :
         rows(db, "SELECT sort_order, kind, quote(text), quote(language), quote(confidence), "
                  "quote(page_number), quote(region_json) FROM memory_text_segments "
                  "WHERE memory_object_id = ?1 ORDER BY sort_order, rowid", id)) {
      std::printf("segment %s\n", row.c_str());
    }
    for (const std::string& row :
         rows(db, "SELECT quote(title), quote(summary), quote(content_text), quote(tags), "
                  "quote(file_name), quote(ai_title), quote(ai_context), quote(detected_objects) "
                  "FROM memory_objects_fts WHERE memory_object_id = ?1", id)) {
      std::printf("search %s\n", row.c_str());
    }
  }
  for (const std::string& event : sink->other()) std::printf("other event %s\n", event.c_str());
  sqlite3_close(db);
  for (const bench::Screenshot& shot : shots) fs::rename(watched / shot.path.filename(), shot.path);
  return 0;
}

}  // namespace
}  // namespace quorin

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  return quorin::run(count > 0 ? count : 200);
}
