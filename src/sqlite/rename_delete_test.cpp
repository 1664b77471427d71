/*
 * Tests drive the rename, lookup and delete methods of QuorinDatabase through the StoreTest
 * fixture, whose `store_file` puts a file in the watched `folder_` and stores it, while
 * `query_text`, `query_int` and `exec` read and change the rows directly. They cover file moves
 * and metadata, file names made from awkward titles, the refusal to replace another file, error
 * texts, file deletion and the cascade of a hard delete. One test runs a rename against a
 * concurrent vision analysis many times to show that neither write is lost.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/json.h"
#include "sqlite/store_test_fixture.h"

namespace quorin {
namespace {

class RenameDelete : public test_support::StoreTest {};

// The title keeps its slash and loses only the outer spaces, while the file name turns "/" into
// "-" and keeps the inner spaces: "  Trip / Day 2 " gives "Trip - Day 2.png".
TEST_F(RenameDelete, RenamingMovesTheFileAndKeepsTheTypedTitle) {
  const auto record = store_file("Shot 1.png", "pixels");
  auto renamed = database_.rename_memory_object(record.id, "  Trip / Day 2 ");
  ASSERT_TRUE(renamed.has_value()) << renamed.error();
  EXPECT_EQ(renamed->title, "Trip / Day 2");
  EXPECT_EQ(renamed->local_path, (folder_ / "Trip - Day 2.png").string());
  EXPECT_TRUE(std::filesystem::exists(folder_ / "Trip - Day 2.png"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Shot 1.png"));
  EXPECT_EQ(renamed->id, record.id);
  EXPECT_EQ(query_text("SELECT metadata_json FROM memory_objects"),
            R"({"detectedBy":"folder_watcher","fileName":"Trip - Day 2.png"})");
  // Finding the object by words of its new title shows that the search index was refreshed inside
  // the rename.
  EXPECT_EQ(database_.search_memory_objects("trip day", 5)->size(), 1u);

  // The pipeline later sees the file under its new path and stores nothing new.
  const auto seen = persist(folder_ / "Trip - Day 2.png");
  EXPECT_FALSE(seen.created || seen.updated);
}

// The analysis commits between the rename's read of the metadata and its write often enough
// that a rename outside a transaction loses the analysis's title within a few rounds.
TEST_F(RenameDelete, AnAnalysisStoredWhileARenameRunsIsKept) {
  const auto record = store_file("a.png", "pixels");
  // One round rarely hits the window between read and write, so 60 rounds give the race many
  // chances to show.
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    VisionAnalysisResult analysis;
    analysis.title = "AI " + std::to_string(round);
    analysis.summary = "summary";
    // The analysis thread spins on `go` so that it starts at the moment the rename begins and both
    // run at once.
    std::atomic<bool> go{false};
    std::thread analyse([&] {
      while (!go.load()) std::this_thread::yield();
      // An ASSERT inside the lambda only returns from the thread; the failure is still recorded
      // for the test.
      ASSERT_TRUE(database_.persist_vision_analysis(record.id, analysis).has_value());
    });
    const std::string title = "Title " + std::to_string(round);
    go.store(true);
    ASSERT_TRUE(database_.rename_memory_object(record.id, title).has_value());
    analyse.join();
    const auto metadata = parse_json(query_text("SELECT metadata_json FROM memory_objects"));
    ASSERT_TRUE(metadata.has_value());
    // Whichever write commits first, the metadata must hold both the analysis's aiTitle and the
    // rename's fileName.
    EXPECT_EQ(metadata->value("aiTitle", ""), analysis.title);
    EXPECT_EQ(metadata->value("fileName", ""), title + ".png");
    // Stops at the first failing round instead of repeating the same failure up to 60 times.
    if (HasFailure()) break;
  }
}

// All cases rename the same record one after another, so each rename moves the file from the
// previous case's name. "..." loses every dot and becomes "Untitled"; ":" and "/" become "-"; "
// .hidden. " loses spaces, then dots; quotes and backslashes stay.
TEST_F(RenameDelete, FileNamesForAwkwardTitles) {
  struct Case {
    std::string title;
    std::string file_name;
  } cases[] = {{"...", "Untitled.png"},
               {"Q3: plan/notes", "Q3- plan-notes.png"},
               {" .hidden. ", "hidden.png"},
               {"quote\"back\\slash", "quote\"back\\slash.png"}};
  const auto record = store_file("a.png", "pixels");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto renamed = database_.rename_memory_object(record.id, c.title);
    ASSERT_TRUE(renamed.has_value()) << renamed.error();
    EXPECT_EQ(renamed->local_path, (folder_ / c.file_name).string());
    EXPECT_TRUE(std::filesystem::exists(folder_ / c.file_name));
  }
  // Without an extension on the old file, none is added to the new name.
  const auto bare = store_file("noext", "other");
  EXPECT_EQ(database_.rename_memory_object(bare.id, "New")->local_path, (folder_ / "New").string());
}

// Setting updated_at to 1 first makes the rename's later timestamp visible, although the path is
// unchanged and no file is moved.
TEST_F(RenameDelete, RenamingToTheSameTitleOnlyTouchesTheTime) {
  const auto record = store_file("Same.png", "pixels");
  exec("UPDATE memory_objects SET updated_at = 1");
  ASSERT_TRUE(database_.rename_memory_object(record.id, "Same").has_value());
  EXPECT_TRUE(std::filesystem::exists(folder_ / "Same.png"));
  EXPECT_GT(query_int("SELECT updated_at FROM memory_objects"), 1);
}

// The existing "b.png" is caught by the check before the move; its content, the stored title and
// "a.png" all stay as they were.
TEST_F(RenameDelete, RenamingRefusesToReplaceAnotherFile) {
  const auto record = store_file("a.png", "a");
  write_file("b.png", "keep me");
  EXPECT_EQ(database_.rename_memory_object(record.id, "b").error(),
            "A file named \"b.png\" already exists.");
  std::ifstream in(folder_ / "b.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  EXPECT_EQ(query_text("SELECT title FROM memory_objects"), "a");
  EXPECT_TRUE(std::filesystem::exists(folder_ / "a.png"));
}

// The third case removes the file beneath a stored record, so the move itself fails and strerror's
// text for ENOENT ends the message.
TEST_F(RenameDelete, RenamingReportsBadInput) {
  EXPECT_EQ(database_.rename_memory_object("x", " \n").error(), "Title cannot be empty.");
  EXPECT_EQ(database_.rename_memory_object("missing", "T").error(),
            "MemoryObject was not found or was already deleted: Query returned no rows");
  const auto record = store_file("gone.png", "g");
  std::filesystem::remove(folder_ / "gone.png");
  const auto result = database_.rename_memory_object(record.id, "New");
  EXPECT_EQ(result.error(), "Could not rename file to " + (folder_ / "New.png").string() +
                                ": No such file or directory");
}

TEST_F(RenameDelete, LocalPathAndDeleteTarget) {
  const auto record = store_file("a.png", "a");
  EXPECT_EQ(database_.memory_object_local_path(record.id).value(), record.local_path);
  const auto target = database_.memory_object_delete_target(record.id);
  EXPECT_EQ(target->source_kind, "watched_folder");
  EXPECT_EQ(target->local_path, record.local_path);
  EXPECT_EQ(database_.memory_object_local_path("missing").error(),
            "MemoryObject was not found or was already deleted: Query returned no rows");
  EXPECT_EQ(database_.memory_object_delete_target("missing").error(),
            "MemoryObject was not found or was already deleted: Query returned no rows");
  // With a NULL path the row still exists, so the error differs from the not-found one.
  exec("UPDATE memory_objects SET local_path = NULL");
  EXPECT_EQ(database_.memory_object_local_path(record.id).error(),
            "MemoryObject does not have a local file path.");
}

// The second call covers a file that is already gone, which counts as success; a directory is
// refused and left in place.
TEST_F(RenameDelete, DeletingTheLocalFile) {
  const auto file = write_file("a.png", "a");
  EXPECT_TRUE(QuorinDatabase::delete_local_file(file).has_value());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(QuorinDatabase::delete_local_file(file).has_value());  // already gone
  EXPECT_EQ(QuorinDatabase::delete_local_file(folder_).error(),
            folder_.string() + " is not a file.");
  EXPECT_TRUE(std::filesystem::exists(folder_));
}

// The tag row itself survives while its link to the object cascades away, and the collection
// remains with an item count of 0. Deleting again reports not found.
TEST_F(RenameDelete, HardDeleteCascadesAndKeepsCollections) {
  const auto record = store_file("a.png", "a");
  ASSERT_TRUE(database_.persist_ocr_segments(record.id, {OcrTextSegment{"line"}}, "line"));
  VisionAnalysisResult analysis;
  analysis.title = "T";
  analysis.tags = {"tag"};
  ASSERT_TRUE(database_.persist_vision_analysis(record.id, analysis));
  const auto collection = database_.create_collection("Keep");
  ASSERT_TRUE(database_.add_memory_objects_to_collection(collection->id, {record.id}));

  ASSERT_TRUE(database_.hard_delete_memory_object(record.id).has_value());
  for (const char* table : {"memory_objects", "memory_text_segments", "memory_object_tags",
                            "collection_memory_objects", "memory_objects_fts"}) {
    EXPECT_EQ(query_int(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM tags"), 1);
  EXPECT_EQ(database_.list_collections()->front().item_count, 0);
  EXPECT_EQ(database_.hard_delete_memory_object(record.id).error(),
            "MemoryObject was not found or was already deleted.");
}

}  // namespace
}  // namespace quorin
