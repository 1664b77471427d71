// The road of files through the real pipeline: inotify events, the worker, the store and the
// OCR engine, with the fake gateway for the AI step.

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include "ocr/ocr_service.h"
#include "sqlite/file_facts.h"
#include "watchers/folder_scan.h"
#include "watchers/processing_runs.h"
#include "watchers/pipeline_test_fixture.h"
#include "watchers/test_env.h"

namespace quorin::test_support {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<RecordedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name);
  return out;
}

TEST_F(PipelineTest, TheRoadOfOneFileEndsSearchableWithItsAnalysis) {
  sign_in();
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_until_idle());  // the initial scan of the empty folder
  drop_image("Invoice.png", "Invoice 4711 paid");

  ASSERT_TRUE(wait_for([](const auto& events) {
    for (const auto& e : events) {
      if (e.name == "memory-object-ai-analysis-completed") return true;
    }
    return false;
  }));
  const auto ids = created_ids("Invoice.png");
  ASSERT_EQ(ids.size(), 1u);
  const std::string id = ids[0];
  const auto road = events_for(sink_->events(), id);
  ASSERT_EQ(names(road), (std::vector<std::string>{"memory-object-created", "memory-object-updated",
                                                   "memory-object-updated",
                                                   "memory-object-ai-analysis-completed"}));
  EXPECT_EQ(road[0].payload["processingStatus"], "processing");
  EXPECT_EQ(road[0].payload["contentText"], "");
  EXPECT_EQ(road[1].payload["processingStatus"], "ready");
  const std::string text = road[1].payload["contentText"];
  EXPECT_NE(text.find("4711"), std::string::npos) << text;
  EXPECT_TRUE(road[1].payload["aiAnalysis"].is_null());
  EXPECT_EQ(road[2].payload["processingStatus"], "ready");
  EXPECT_EQ(road[2].payload["summary"], "A short summary");
  EXPECT_EQ(road[2].payload["aiAnalysis"]["title"], "Invoice screenshot");
  EXPECT_EQ(road[2].payload["tags"], OrderedJson::parse(R"(["paper","Receipt"])"));
  EXPECT_EQ(road[3].payload.dump(), R"({"memoryObjectId":")" + id + R"(","message":null})");

  // The request carried the image and the recognised text.
  const auto requests = gateway_.requests_to("POST", "/v1/vision/analyze");
  ASSERT_EQ(requests.size(), 1u);
  const Json body = Json::parse(requests[0].body);
  EXPECT_EQ(body["contentText"], text);
  EXPECT_EQ(body["mimeType"], "image/png");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer quorin_test_token_0123456789abcdef");

  // The first progress event after the drop admits the file; the last one is idle again.
  ASSERT_TRUE(wait_until_idle());
  auto hits = database_.search_memory_objects("invoice", 10);
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].memory_object_id, id);
  EXPECT_EQ(read(id).processing_status, "ready");
}

TEST_F(PipelineTest, WithoutSignInTheObjectStaysReadyAndNoRequestIsSent) {
  ASSERT_TRUE(start());
  drop_image("note.png", "Meeting notes");
  ASSERT_TRUE(wait_until_settled("note.png"));
  ASSERT_TRUE(wait_until_idle());
  const auto ids = created_ids("note.png");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(names(events_for(sink_->events(), ids[0])),
            (std::vector<std::string>{"memory-object-created", "memory-object-updated"}));
  EXPECT_EQ(read(ids[0]).processing_status, "ready");
  EXPECT_EQ(gateway_.request_count(), 0u);
}

TEST_F(PipelineTest, ABurstOfFilesGivesOneObjectEachProcessedOneAtATime) {
  ASSERT_TRUE(start());
  const std::vector<std::string> words = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
  for (const auto& word : words) drop_image(word + ".png", word);
  for (const auto& word : words) ASSERT_TRUE(wait_until_settled(word + ".png")) << word;
  ASSERT_TRUE(wait_until_idle());
  for (const auto& word : words) {
    const auto ids = created_ids(word + ".png");
    ASSERT_EQ(ids.size(), 1u) << word;
    EXPECT_EQ(read(ids[0]).processing_status, "ready") << word;
  }
  // One at a time: no object is created while the previous one is still being recognised.
  int in_flight = 0;
  for (const auto& e : sink_->events()) {
    if (e.name == "memory-object-created") ++in_flight;
    if (e.name == "memory-object-updated") --in_flight;
    EXPECT_LE(in_flight, 1);
  }
}

// Files already a second old when they arrive are read ahead, several at once, while the worker
// stores the ones before them: each object still has its events in order, one at a time, and
// stores the very text its file gives when read alone.
TEST_F(PipelineTest, ABurstReadAheadKeepsTheOrderOfEventsAndStoresWhatEachFileGivesAlone) {
  ASSERT_TRUE(start());
  const std::vector<std::string> texts = {"Invoice 2041", "Team agenda", "Parcel code",
                                          "Checklist",    "Budget draft", "Dentist",
                                          "Lisbon trip",  "Targets",      "Reset link",
                                          "Groceries"};
  std::vector<std::filesystem::path> staged;
  for (size_t i = 0; i < texts.size(); ++i) {
    staged.push_back(drop_settled_image("burst-" + std::to_string(i) + ".png", texts[i]));
  }
  for (const auto& path : staged) {
    ASSERT_TRUE(wait_until_settled(path.filename().string())) << path.filename();
  }
  ASSERT_TRUE(wait_until_idle());

  const std::vector<RecordedEvent> events = sink_->events();
  int in_flight = 0;
  for (const auto& e : events) {
    if (e.name == "memory-object-created") ++in_flight;
    if (e.name == "memory-object-updated") --in_flight;
    EXPECT_LE(in_flight, 1);
  }
  for (size_t i = 0; i < staged.size(); ++i) {
    const std::filesystem::path& file = staged[i];
    SCOPED_TRACE(file.filename().string());
    const auto ids = created_ids(file.filename().string());
    ASSERT_EQ(ids.size(), 1u);
    const std::vector<RecordedEvent> own = events_for(events, ids[0]);
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0].name, "memory-object-created");
    EXPECT_EQ(own[0].payload.value("processingStatus", ""), "processing");
    EXPECT_EQ(own[1].name, "memory-object-updated");
    EXPECT_EQ(own[1].payload.value("processingStatus", ""), "ready");
    Result<OcrResult> alone = OcrService::extract_text(file);
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_EQ(read(ids[0]).content_text, content_text_from_segments(alone->segments));
    EXPECT_EQ(read(ids[0]).content_text, texts[i]);
  }
}

TEST_F(PipelineTest, AFileWrittenSlowlyIsTakenOnlyOnceItIsComplete) {
  auto gate = std::make_shared<GatedEnv>();
  env_ = gate;
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_until_idle());
  const fs::path staged = staging_.path() / "slow.png";
  render_png(staged, "Slowly written");
  std::string bytes;
  {
    std::ifstream in(staged, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  {
    // Six pieces, one settle read after each: the size never holds for three reads.
    std::ofstream out(folder_ / "slow.png", std::ios::binary);
    const size_t piece = bytes.size() / 6 + 1;
    int holds = 0;
    for (size_t offset = 0; offset < bytes.size(); offset += piece) {
      out.write(bytes.data() + offset, std::min(piece, bytes.size() - offset));
      out.flush();
      if (holds > 0) gate->release_one();
      ASSERT_TRUE(gate->wait_for_hold(++holds, kEventLimit));
    }
  }
  gate->open();
  ASSERT_TRUE(wait_until_settled("slow.png"));
  ASSERT_TRUE(wait_until_idle());
  const auto ids = created_ids("slow.png");
  ASSERT_EQ(ids.size(), 1u);
  const MemoryObjectRecord record = read(ids[0]);
  EXPECT_EQ(record.processing_status, "ready");
  EXPECT_EQ(record.size_bytes, static_cast<int64_t>(bytes.size()));
  EXPECT_NE(record.content_text.find("Slowly"), std::string::npos) << record.content_text;
}

TEST_F(PipelineTest, AnEmptyFileIsNeverProcessed) {
  env_ = std::make_shared<FastEnv>();  // the empty file holds the worker for the settle time
  ASSERT_TRUE(start());
  std::ofstream(folder_ / "empty.png").close();
  drop_image("after.png", "After the empty one");
  // The worker is serial: once the later file is done, the empty one has been given up.
  ASSERT_TRUE(wait_until_settled("after.png"));
  ASSERT_TRUE(wait_until_idle());
  EXPECT_TRUE(created_ids("empty.png").empty());
  EXPECT_TRUE(sink_->payloads("folder-watcher-error").empty());
}

TEST_F(PipelineTest, EmptyFilesAlreadyASecondOldDoNotHoldUpTheFilesBehindThem) {
  // Staged a while ago, then moved in at once: nothing is writing them any more. Each would hold
  // the worker for its whole settle time (15 s) if it were waited for.
  std::vector<std::string> empties;
  for (int i = 0; i < 8; ++i) {
    empties.push_back("empty-" + std::to_string(i) + ".png");
    const std::filesystem::path staged = staging_ / empties.back();
    std::ofstream(staged).close();
    const timeval times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ASSERT_EQ(::utimes(staged.c_str(), times), 0);
  }
  ASSERT_TRUE(start());
  for (const std::string& name : empties) std::filesystem::rename(staging_ / name, folder_ / name);
  drop_image("shot-1.png", "Harbour schedule");
  drop_image("shot-2.png", "Winter timetable");
  drop_image("shot-3.png", "Ferry tickets");
  for (const char* name : {"shot-1.png", "shot-2.png", "shot-3.png"}) {
    ASSERT_TRUE(wait_until_settled(name)) << name;
  }
  ASSERT_TRUE(wait_until_idle());
  for (const std::string& name : empties) EXPECT_TRUE(created_ids(name).empty()) << name;
  EXPECT_TRUE(sink_->payloads("folder-watcher-error").empty());

  // Written later, an empty file arrives as any new file does.
  {
    const std::filesystem::path staged = staging_ / "content.png";
    render_png(staged, "Written at last");
    std::ofstream(folder_ / empties[0], std::ios::binary | std::ios::trunc)
        << std::ifstream(staged, std::ios::binary).rdbuf();
  }
  ASSERT_TRUE(wait_until_settled(empties[0]));
  const auto ids = created_ids(empties[0]);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_NE(read(ids[0]).content_text.find("Written at last"), std::string::npos);
}

TEST_F(PipelineTest, RenamedAndMovedFilesKeepTheirObjectWithoutNewRecognition) {
  ASSERT_TRUE(start());
  drop_image("first.png", "Renamed later");
  ASSERT_TRUE(wait_until_settled("first.png"));
  ASSERT_TRUE(wait_until_idle());
  const std::string id = created_ids("first.png").at(0);
  const std::string text = read(id).content_text;

  auto wait_for_path = [&](const fs::path& path) {
    return wait_for([&](const auto& events) {
      for (const auto& e : events) {
        if (e.name == "memory-object-updated" && e.payload["localPath"] == path.string()) {
          return true;
        }
      }
      return false;
    });
  };
  fs::rename(folder_ / "first.png", folder_ / "second.png");
  ASSERT_TRUE(wait_for_path(folder_ / "second.png"));
  ASSERT_TRUE(wait_until_idle());
  // Out of the folder and back under a third name.
  fs::rename(folder_ / "second.png", staging_.path() / "away.png");
  fs::rename(staging_.path() / "away.png", folder_ / "third.png");
  ASSERT_TRUE(wait_for_path(folder_ / "third.png"));
  ASSERT_TRUE(wait_until_idle());

  EXPECT_EQ(sink_->payloads("memory-object-created").size(), 1u);
  const auto road = events_for(sink_->events(), id);
  ASSERT_EQ(road.size(), 4u);  // created, text stored, two moves
  EXPECT_EQ(road[2].payload["title"], "second");
  EXPECT_EQ(road[3].payload["title"], "third");
  const MemoryObjectRecord record = read(id);
  EXPECT_EQ(record.local_path, (folder_ / "third.png").string());
  EXPECT_EQ(record.content_text, text);
}

TEST_F(PipelineTest, ACopyThatOutlivesItsOriginalTakesTheObject) {
  ASSERT_TRUE(start());
  const fs::path original = drop_image("original.png", "Copied then deleted");
  ASSERT_TRUE(wait_until_settled("original.png"));
  ASSERT_TRUE(wait_until_idle());
  const std::string id = created_ids("original.png").at(0);
  const std::string text = read(id).content_text;
  const auto moves_to = [&](const fs::path& path) {
    return [&, path](const std::vector<RecordedEvent>& events) {
      for (const auto& e : events) {
        if (e.name == "memory-object-updated" && e.payload["localPath"] == path.string()) {
          return true;
        }
      }
      return false;
    };
  };

  // While the original is there, its copy takes nothing, however often the folder is scanned.
  const fs::path copy = folder_ / "copy.png";
  fs::copy_file(original, copy);
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(wait_until_idle());
    run_requested_folder_scans(*watcher_.queue(), folder_, false);
  }
  ASSERT_TRUE(wait_until_idle());
  EXPECT_FALSE(moves_to(copy)(sink_->events()));
  EXPECT_EQ(read(id).local_path, original.string());

  // The original goes: the rescan after its removal gives the object to the copy.
  fs::remove(original);
  ASSERT_TRUE(wait_for(moves_to(copy), 20s));
  ASSERT_TRUE(wait_until_idle());
  const MemoryObjectRecord record = read(id);
  EXPECT_EQ(record.local_path, copy.string());
  EXPECT_EQ(record.title, "copy");
  EXPECT_EQ(record.content_text, text);  // kept, not recognised again
  EXPECT_EQ(sink_->payloads("memory-object-created").size(), 1u);
  EXPECT_TRUE(sink_->payloads("folder-watcher-error").empty());
}

// A library of finished objects stored before the start, as a user's folder is at a later start.
TEST_F(PipelineTest, RemovalsAndRenamesCostNothingPerStoredFile) {
  const std::vector<std::string> ids = store_known_files(database_, folder_, 40);
  ASSERT_EQ(ids.size(), 40u);
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_until_idle());
  // The initial scan finds every file stored as it is: its start and its end, no job.
  EXPECT_EQ(sink_->payloads("folder-scan-progress").size(), 2u);

  const auto path_of = [&](int i) { return folder_ / ("known-" + std::to_string(i) + ".png"); };
  struct Case {
    const char* name;
    std::function<void()> act;
    size_t progress_events;  // jobs give two each; a rescan its start and its end
    // "memory-object-updated" from the pipeline: after the store's rename, the worker may meet
    // the new name before the store has moved the object, and then moves it itself.
    size_t least_moves, most_moves;
  };
  const std::vector<Case> cases = {
      // As the delete command does: the file, then the object.
      {"delete through the store",
       [&] {
         ASSERT_TRUE(QuorinDatabase::delete_local_file(path_of(0)));
         ASSERT_TRUE(database_.hard_delete_memory_object(ids[0]));
       },
       0, 0, 0},
      // The new name's event is a job that finds the object already there, and a rescan.
      {"rename through the store",
       [&] { ASSERT_TRUE(database_.rename_memory_object(ids[1], "renamed in the app")); }, 4, 0, 1},
      {"rename on disk", [&] { fs::rename(path_of(2), folder_ / "renamed on disk.png"); }, 4, 1, 1},
      {"delete on disk", [&] { fs::remove(path_of(3)); }, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t events_before = sink_->events().size();
    c.act();
    // Past the removal check and the rescan of any event the action gave.
    std::this_thread::sleep_for(kFolderRescanDelay + 500ms);
    ASSERT_TRUE(wait_until_idle());
    const std::vector<RecordedEvent> all = sink_->events();
    const std::vector<RecordedEvent> events(all.begin() + events_before, all.end());
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const auto& e) { return e.name == "folder-scan-progress"; }),
              c.progress_events);
    const size_t moves = std::count_if(events.begin(), events.end(), [](const auto& e) {
      return e.name == "memory-object-updated";
    });
    EXPECT_GE(moves, c.least_moves);
    EXPECT_LE(moves, c.most_moves);
    for (const auto& e : events) {
      if (e.name == "folder-scan-progress") {
        EXPECT_LE(e.payload["pendingFiles"], 1);
      }
      EXPECT_NE(e.name, "folder-watcher-error") << e.payload.dump();
    }
  }
  EXPECT_EQ(read(ids[1]).local_path, (folder_ / "renamed in the app.png").string());
  EXPECT_EQ(read(ids[2]).local_path, (folder_ / "renamed on disk.png").string());
  EXPECT_EQ(read(ids[2]).title, "renamed on disk");
  EXPECT_EQ(read(ids[3]).local_path, path_of(3).string());  // a removed file keeps its object
  EXPECT_TRUE(sink_->payloads("memory-object-created").empty());
}

TEST_F(PipelineTest, ACopyMetBeforeARestartTakesTheObjectWhenTheOriginalGoesAfterIt) {
  const std::vector<std::string> ids = store_known_files(database_, folder_, 3);
  ASSERT_EQ(ids.size(), 3u);
  const fs::path original = folder_ / "known-1.png";
  const fs::path copy = folder_ / "copy of known-1.png";
  fs::copy_file(original, copy);
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_until_idle());
  // The copy is the one job of the initial scan, and stays a copy.
  EXPECT_EQ(sink_->payloads("folder-scan-progress").size(), 4u);
  ASSERT_TRUE(start());  // a new run of the watch: new queue, new initial scan
  ASSERT_TRUE(wait_until_idle());

  fs::remove(original);
  ASSERT_TRUE(wait_for([&](const auto& events) {
    return std::any_of(events.begin(), events.end(), [&](const auto& e) {
      return e.name == "memory-object-updated" && e.payload["localPath"] == copy.string();
    });
  }));
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(read(ids[1]).local_path, copy.string());
  EXPECT_TRUE(sink_->payloads("memory-object-created").empty());
  EXPECT_TRUE(sink_->payloads("folder-watcher-error").empty());
}

TEST_F(PipelineTest, FilesInSubFoldersAreNotWatched) {
  fs::create_directory(folder_ / "sub");
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_until_idle());
  drop_image("inner.png", "Inside a sub folder", folder_ / "sub");
  drop_image("top.png", "At the top");
  ASSERT_TRUE(wait_until_settled("top.png"));
  ASSERT_TRUE(wait_until_idle());
  EXPECT_TRUE(created_ids("inner.png").empty());
  EXPECT_EQ(sink_->payloads("memory-object-created").size(), 1u);
}

TEST_F(PipelineTest, AFullQueueLeavesTheRestToTheRescanWithoutAnalysis) {
  constexpr int kFiles = 140;
  auto gate = std::make_shared<GatedEnv>();
  env_ = gate;
  sign_in();
  for (int i = 0; i < kFiles; ++i)
    render_png(staging_ / (std::to_string(i) + ".png"), std::to_string(i), 80, 30);
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_until_idle());
  // An empty file holds the worker in its settle wait until the gate opens.
  std::ofstream(staging_ / "hold.png").close();
  const auto progress_count = [](const std::vector<RecordedEvent>& events) {
    return std::count_if(events.begin(), events.end(),
                         [](const auto& e) { return e.name == "folder-scan-progress"; });
  };
  const auto progress_before = progress_count(sink_->events());
  fs::rename(staging_ / "hold.png", folder_ / "hold.png");
  ASSERT_TRUE(gate->wait_for_hold(1, kEventLimit));
  // Its event's rescan has run once its start and end followed the event's own progress.
  ASSERT_TRUE(
      wait_for([&](const auto& events) { return progress_count(events) >= progress_before + 3; }));
  const uint64_t handled_before = FOLDER_RESCAN_GENERATION.load();
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = std::to_string(i) + ".png";
    fs::rename(staging_ / name, folder_ / name);
  }
  // Every rename's event has been handled (one generation each) while the worker was held.
  const auto limit = std::chrono::steady_clock::now() + kEventLimit;
  while (FOLDER_RESCAN_GENERATION.load() < handled_before + kFiles &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(FOLDER_RESCAN_GENERATION.load(), handled_before + kFiles);
  gate->open();
  ASSERT_TRUE(wait_for([&](const auto& events) {
    int ready = 0;
    for (const auto& e : events) {
      ready += e.name == "memory-object-updated" && e.payload["processingStatus"] == "ready" &&
               e.payload["aiAnalysis"].is_null();
    }
    return ready == kFiles;
  }));
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(sink_->payloads("memory-object-created").size(), static_cast<size_t>(kFiles));
  // The handler queued what fitted, with analysis; the rescan queued the rest, without.
  EXPECT_EQ(gateway_.requests_to("POST", "/v1/vision/analyze").size(),
            kFileProcessingQueueCapacity);
}

TEST_F(PipelineTest, FilesPresentBeforeTheStartAreFoundByTheInitialScan) {
  drop_image("old.png", "Already there");
  sign_in();
  ASSERT_TRUE(start(/*analyze_existing=*/false));
  ASSERT_TRUE(wait_until_settled("old.png"));
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(created_ids("old.png").size(), 1u);
  EXPECT_EQ(gateway_.request_count(), 0u);  // existing files without analysis
}

}  // namespace
}  // namespace quorin::test_support
