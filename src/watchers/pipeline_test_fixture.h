#pragma once
// The world of a pipeline test: a real store in a temporary data directory, a watched folder,
// the headless event sink, the shell runtime, the in-memory keychain and the fake gateway, with
// helpers that render real images and wait for events with generous limits.

#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ai/vision_analysis_service.h"
#include "secrets/memory_keychain.h"
#include "secrets/secret_store.h"
#include "shell/app_handle.h"
#include "shell/headless_event_sink.h"
#include "sqlite/file_facts.h"
#include "sqlite/quorin_database.h"
#include "support/fake_gateway.h"
#include "support/temp_dir.h"
#include "vision_bridge.h"
#include "watchers/folder_watcher.h"

namespace quorin::test_support {

using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds kEventLimit = 90s;

inline std::string analysis_body(const std::string& title) {
  return R"({"title":")" + title +
         R"(","summary":"A short summary","tags":["Receipt","paper"],"detectedObjects":["text"],)"
         R"("visualContext":"white page","contentType":"document","model":"fake-1"})";
}

// Stores `count` files known-{i}.png of the folder as finished objects, with an old time.
inline std::vector<std::string> store_known_files(const QuorinDatabase& database,
                                                  const std::filesystem::path& folder, int count) {
  std::vector<std::string> ids;
  const timeval times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path path = folder / ("known-" + std::to_string(i) + ".png");
    std::ofstream(path) << "distinct content " << i;
    EXPECT_EQ(::utimes(path.c_str(), times), 0);
    auto stored = database.persist_watched_file(path, *read_file_metadata(path));
    EXPECT_TRUE(stored && *stored);
    if (!stored || !*stored) return ids;
    EXPECT_TRUE(database.persist_ocr_segments((*stored)->record.id, {}, ""));
    ids.push_back((*stored)->record.id);
  }
  return ids;
}

class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest()
      : data_env_("XDG_DATA_HOME", data_.path().c_str()),
        app_(sink_, std::make_shared<Runtime>(2), PathResolver("com.quorin.test")),
        database_(*QuorinDatabase::initialize(PathResolver("com.quorin.test"))),
        ai_(gateway_.base_url(), secrets_, VisionAnalysisService::Timeouts{10, 5}) {
    folder_ = watched_.path() / "Shots";
    std::filesystem::create_directory(folder_);
    gateway_.on("POST", "/v1/vision/analyze",
                ScriptedResponse::json(200, analysis_body("Invoice screenshot")));
  }

  ~PipelineTest() override {
    // Retire the watcher and wait until its worker has wound down, so no pipeline thread
    // outlives the test's folders.
    std::weak_ptr<std::atomic<bool>> running;
    if (watcher_.queue() != nullptr) running = watcher_.queue()->running;
    watcher_ = FolderWatcher();
    wait_for_worker_end(running);
  }

  static void wait_for_worker_end(const std::weak_ptr<std::atomic<bool>>& running) {
    const auto limit = std::chrono::steady_clock::now() + kEventLimit;
    while (!running.expired() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(running.expired()) << "the worker did not end";
  }

  void sign_in() {
    ASSERT_TRUE(secrets_.set_quorin_api_token("quorin_test_token_0123456789abcdef"));
  }

  // With the folder empty, also waits for the initial scan to end: an image dropped next then
  // arrives through its file event (a job with AI analysis), never through the initial scan's
  // listing (a job without), however slowly the scan thread runs.
  Result<WatcherStatus> start(bool analyze_existing = false) {
    std::error_code error;
    const bool empty = std::filesystem::is_empty(folder_, error) && !error;
    const size_t seen = sink_->events().size();
    Result<WatcherStatus> started =
        watcher_.start(app_, database_, folder_, analyze_existing, ai_, env_);
    if (started && empty) {
      EXPECT_TRUE(wait_for([seen](const std::vector<RecordedEvent>& events) {
        for (size_t i = seen; i < events.size(); ++i) {
          if (events[i].name == "folder-scan-progress" &&
              events[i].payload["isScanning"] == false) {
            return true;
          }
        }
        return false;
      })) << "the initial scan did not end";
    }
    return started;
  }

  // A PNG showing the text, rendered beside the folder and moved in at once (one event burst).
  std::filesystem::path drop_image(const std::string& name, const std::string& text,
                                   const std::filesystem::path& into = {}) {
    const std::filesystem::path staged = staging_.path() / name;
    render_png(staged, text);
    const std::filesystem::path target = (into.empty() ? folder_ : into) / name;
    std::filesystem::rename(staged, target);
    return target;
  }

  // drop_image for a file written a while ago (as files copied in from elsewhere are): settled at
  // the worker's first look, so the worker has it read ahead while it is on earlier files.
  std::filesystem::path drop_settled_image(const std::string& name, const std::string& text,
                                           const std::filesystem::path& into = {}) {
    const std::filesystem::path staged = staging_.path() / name;
    render_png(staged, text);
    std::filesystem::last_write_time(
        staged, std::filesystem::last_write_time(staged) - std::chrono::seconds(5));
    const std::filesystem::path target = (into.empty() ? folder_ : into) / name;
    std::filesystem::rename(staged, target);
    return target;
  }

  static void render_png(const std::filesystem::path& path, const std::string& text,
                         int width = 400, int height = 100) {
    ASSERT_EQ(vn_test_helper_render_text_png(text.c_str(), width, height, path.c_str()), 0);
  }

  bool wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                std::chrono::milliseconds limit = kEventLimit) {
    return sink_->wait_until(done, limit);
  }

  // The events about one object (created, updated, AI completed and failed), in order.
  static std::vector<RecordedEvent> events_for(const std::vector<RecordedEvent>& events,
                                               const std::string& id) {
    std::vector<RecordedEvent> out;
    for (const auto& e : events) {
      const bool record = e.name == "memory-object-created" || e.name == "memory-object-updated";
      if (record && e.payload.value("id", "") == id) out.push_back(e);
      if ((e.name == "memory-object-ai-analysis-completed" ||
           e.name == "memory-object-ai-analysis-failed") &&
          e.payload.value("memoryObjectId", "") == id) {
        out.push_back(e);
      }
    }
    return out;
  }

  // Ids of the objects created for a path (by file name).
  std::vector<std::string> created_ids(const std::string& file_name) const {
    std::vector<std::string> ids;
    for (const auto& p : sink_->payloads("memory-object-created")) {
      if (std::filesystem::path(p.value("localPath", "")).filename() == file_name) {
        ids.push_back(p.value("id", ""));
      }
    }
    return ids;
  }

  // Waits until the object created for the file name has left "processing".
  bool wait_until_settled(const std::string& file_name) {
    return wait_for([&](const std::vector<RecordedEvent>& events) {
      for (const auto& e : events) {
        if (e.name != "memory-object-updated") continue;
        if (std::filesystem::path(e.payload.value("localPath", "")).filename() != file_name) {
          continue;
        }
        if (e.payload.value("processingStatus", "") != "processing") return true;
      }
      return false;
    });
  }

  // The folder has no pending path and no scan: the last progress event says so.
  bool wait_until_idle() {
    return wait_for([](const std::vector<RecordedEvent>& events) {
      for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (it->name != "folder-scan-progress") continue;
        return it->payload["pendingFiles"] == 0 && it->payload["isScanning"] == false;
      }
      return false;
    });
  }

  MemoryObjectRecord read(const std::string& id) {
    auto connection = QuorinDatabase::connect(database_.path());
    EXPECT_TRUE(connection) << connection.error();
    auto record = QuorinDatabase::memory_object_by_id(*connection, id);
    EXPECT_TRUE(record) << record.error();
    return record ? *record : MemoryObjectRecord{};
  }

  TempDir data_;
  ScopedEnv data_env_;
  TempDir watched_;
  TempDir staging_;
  std::filesystem::path folder_;
  std::shared_ptr<HeadlessEventSink> sink_ = std::make_shared<HeadlessEventSink>();
  AppHandle app_;
  QuorinDatabase database_;
  std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
  SecretStore secrets_{keychain_};
  FakeGateway gateway_;
  VisionAnalysisService ai_;
  // The worker's and the scanner's time; tests that wait out the settle time run it faster.
  std::shared_ptr<const Env> env_ = system_env();
  FolderWatcher watcher_;
};

}  // namespace quorin::test_support
