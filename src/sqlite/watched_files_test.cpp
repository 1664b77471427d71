/*
 * Tests the watched-folder store on a StoreTest fixture that supplies database_, the temporary
 * directories temp_ and folder_, and helpers to write files, persist them and query or change rows
 * directly. The first group configures the folder: trimming, home expansion, canonical paths, the
 * history of disabled source rows and rejected input. The second group drives persist_watched_file
 * and the scan reader through first sightings, failed index writes, capture times, edits, touches,
 * renames, second copies, unfinished and unstorable files and awkward names. Several tests edit
 * rows by SQL between sightings to put the store into a state a scan would meet.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>

#include "sqlite/store_test_fixture.h"

namespace quorin {
namespace {

using test_support::ScopedEnv;

class WatchedFolders : public test_support::StoreTest {};

// The input has surrounding whitespace and a ".." step; trimming, "~/" expansion from HOME and
// canonical() resolve it to home/Pictures/Shots, and the display name is the last component. The
// expectation is built with canonical() too, since configure returns canonical text rather than
// the path as given.
TEST_F(WatchedFolders, ConfiguringExpandsHomeCanonicalisesAndKeepsHistory) {
  std::filesystem::create_directories(temp_ / "home" / "Pictures" / "Shots");
  ScopedEnv home("HOME", (temp_ / "home").c_str());
  const auto canonical = std::filesystem::canonical(temp_ / "home" / "Pictures" / "Shots");

  auto configured = database_.configure_watched_folder("  ~/Pictures/../Pictures/Shots \n");
  ASSERT_TRUE(configured.has_value()) << configured.error();
  EXPECT_EQ(*configured, canonical.string());
  EXPECT_EQ(database_.active_watched_folder().value(), canonical.string());
  EXPECT_EQ(query_text("SELECT display_name FROM capture_sources"), "Shots");
  EXPECT_EQ(query_text("SELECT config_json FROM capture_sources"),
            "{\"folderPath\":\"" + canonical.string() + "\"}");

  // Configuring again disables every earlier watched_folder row before inserting the new one, so
  // two rows remain with exactly one enabled, and active_watched_folder reads the newest enabled
  // row.
  ASSERT_TRUE(database_.configure_watched_folder(folder_.string()).has_value());
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM capture_sources"), 2);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM capture_sources WHERE enabled = 1"), 1);
  EXPECT_EQ(database_.active_watched_folder().value(),
            std::filesystem::canonical(folder_).string());

  // The root path has an empty filename(), so the display name falls back to "Watched Folder".
  EXPECT_EQ(database_.configure_watched_folder("/").value(), "/");
  EXPECT_EQ(query_text("SELECT display_name FROM capture_sources WHERE enabled = 1"),
            "Watched Folder");
}

// Every rejection returns before any write, which is why no folder is active at the end.
TEST_F(WatchedFolders, ConfiguringRejectsWhatIsNotAFolder) {
  write_file("file.png", "x");
  const auto file = std::filesystem::canonical(folder_ / "file.png");
  EXPECT_EQ(database_.configure_watched_folder(" \t ").error(),
            "Choose a folder before starting the watcher.");
  EXPECT_EQ(database_.configure_watched_folder(file.string()).error(),
            file.string() + " is not a folder.");
  // A missing path fails inside std::filesystem::canonical, and its error_code message is appended
  // as is.
  EXPECT_EQ(database_.configure_watched_folder((temp_ / "missing").string()).error(),
            "Could not resolve folder path: No such file or directory");
  {
    // The expected message is the one configure returns when getenv gives null or text that is not
    // UTF-8.
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(database_.configure_watched_folder("~").error(),
              "Could not expand '~' to a home directory.");
  }
  EXPECT_EQ(database_.active_watched_folder().value(), std::nullopt);
}

// The quote and backslash go through escape_json_string, so the stored config parses back to
// exactly the canonical path.
TEST_F(WatchedFolders, AFolderNameWithQuotesStillStoresValidConfig) {
  const auto odd = temp_ / "we\"ird\\name";
  std::filesystem::create_directories(odd);
  auto configured = database_.configure_watched_folder(odd.string());
  ASSERT_TRUE(configured.has_value());
  EXPECT_EQ(database_.active_watched_folder().value(), *configured);
}

// The replaced config is still a JSON object but lacks folderPath, which takes the second
// invalid-config branch.
TEST_F(WatchedFolders, InvalidStoredConfigIsReported) {
  ASSERT_TRUE(database_.configure_watched_folder(folder_.string()).has_value());
  exec("UPDATE capture_sources SET config_json = '{\"path\":\"/x\"}'");
  EXPECT_EQ(database_.active_watched_folder().error(), "Stored watched folder config is invalid.");
}

class WatchedFiles : public test_support::StoreTest {};

// A .png becomes an image object left "processing" for recognition; size 9 is the length of "png
// bytes", and the search row is written in the same transaction as the insert.
TEST_F(WatchedFiles, AFirstSightingInsertsAnIndexedObject) {
  ASSERT_TRUE(database_.configure_watched_folder(folder_.string()).has_value());
  const auto path = write_file("Shot 1.png", "png bytes");
  const auto result = persist(path);
  EXPECT_TRUE(result.created);
  EXPECT_FALSE(result.updated);
  const auto& record = result.record;
  EXPECT_EQ(record.title, "Shot 1");
  EXPECT_EQ(record.object_type, "image");
  EXPECT_EQ(record.source_kind, "watched_folder");
  EXPECT_EQ(record.processing_status, "processing");
  EXPECT_EQ(record.local_path, path.string());
  EXPECT_EQ(record.size_bytes, 9);
  EXPECT_EQ(record.file_hash, sha256_file(path).value());
  EXPECT_EQ(query_text("SELECT source_id FROM memory_objects"),
            query_text("SELECT id FROM capture_sources"));
  EXPECT_EQ(query_text("SELECT metadata_json FROM memory_objects"),
            R"({"detectedBy":"folder_watcher","fileName":"Shot 1.png"})");
  EXPECT_EQ(query_text("SELECT file_name FROM memory_objects_fts"), "Shot 1.png");

  // A file without a supported image extension is stored "ready", with the object type
  // object_type_for_path gives it.
  const auto other = persist(write_file("notes.txt", "text"));
  EXPECT_EQ(other.record.processing_status, "ready");
  EXPECT_EQ(other.record.object_type, "download");
}

// The trigger makes the index write abort inside the BEGIN IMMEDIATE transaction; persist returns
// before commit, so the inserted object is not kept either, and a later attempt without the
// trigger creates it.
TEST_F(WatchedFiles, AnObjectWhoseIndexRowCannotBeWrittenIsNotStoredEither) {
  ASSERT_TRUE(database_.configure_watched_folder(folder_.string()).has_value());
  const auto path = write_file("Shot 2.png", "other png bytes");
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON memory_objects_fts_content "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto refused = database_.persist_watched_file(path, *read_file_metadata(path));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Could not update search index: constraint failed");
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_objects"), 0);

  exec("DROP TRIGGER refuse");
  const auto result = persist(path);
  EXPECT_TRUE(result.created);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_objects"), 1);
  EXPECT_EQ(query_text("SELECT file_name FROM memory_objects_fts"), "Shot 2.png");
}

// A modification time of 1000 s is stored as 1,000,000 ms; without one, captured_at is the same
// now that fills created_at in the insert.
TEST_F(WatchedFiles, CaptureTimeIsTheModificationTimeOrNow) {
  const auto path = write_file("a.png", "a");
  FileMetadata metadata{1, std::chrono::system_clock::time_point(std::chrono::seconds(1000))};
  auto stored = database_.persist_watched_file(path, metadata);
  EXPECT_EQ((*stored)->record.captured_at, 1000000);

  const auto before = current_timestamp_ms();
  metadata.modified.reset();
  stored = database_.persist_watched_file(write_file("b.png", "b"), metadata);
  EXPECT_GE((*stored)->record.captured_at, before);
  EXPECT_EQ((*stored)->record.captured_at, (*stored)->record.created_at);
}

// Both edits change content and size, so matches_stored_facts fails and the rehash differs; the
// update replaces hash, size and capture time and sets an image back to "processing", while id,
// title, tags and text stay.
TEST_F(WatchedFiles, AnEditedFileIsReadAgainAndKeepsItsObject) {
  struct Edit {
    const char* name;
    void (*apply)(const std::filesystem::path& path);
  };
  const Edit edits[] = {
      {"overwritten in place",
       [](const std::filesystem::path& path) { std::ofstream(path, std::ios::trunc) << "v2 in"; }},
      {"saved atomically",
       [](const std::filesystem::path& path) {
         const auto temporary = path.parent_path() / ".save-in-progress";
         std::ofstream(temporary) << "v2 ren";
         std::filesystem::rename(temporary, path);
       }},
  };
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.name);
    const auto path = write_file(std::string(edit.name) + ".png", "v1");
    const auto first = persist(path);
    exec(
        "UPDATE memory_objects SET processing_status = 'ready', content_text = 'old text', "
        "title = 'Kept title' WHERE id = '" +
        first.record.id + "'");
    // OR IGNORE because the loop runs twice and the tag row already exists on the second round.
    exec("INSERT OR IGNORE INTO tags VALUES ('t1', 'Alpha', 'alpha', 'ai', 1)");
    exec("INSERT INTO memory_object_tags VALUES ('" + first.record.id + "', 't1', NULL, 'ai', 1)");
    edit.apply(path);

    const auto again = persist(path);
    EXPECT_TRUE(again.content_changed);
    EXPECT_FALSE(again.created);
    EXPECT_FALSE(again.updated);
    EXPECT_EQ(again.record.id, first.record.id);
    EXPECT_EQ(again.record.file_hash, *sha256_file(path));
    EXPECT_EQ(again.record.size_bytes, std::filesystem::file_size(path));
    EXPECT_EQ(again.record.title, "Kept title");
    EXPECT_EQ(again.record.tags, std::vector<std::string>{"Alpha"});
    EXPECT_EQ(again.record.content_text, "old text");  // until it is recognised again
    EXPECT_EQ(again.record.processing_status, "processing");

    // Read again once: the next sighting finds the facts matching.
    const auto third = persist(path);
    EXPECT_FALSE(third.content_changed);
    EXPECT_EQ(third.record.file_hash, again.record.file_hash);
  }
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_objects"), 2);
}

// What a scan reads of each file: whether storing it again would change nothing, and whether
// work is left undone, in one read transaction that writers do not wait for.
TEST_F(WatchedFiles, TheScanLookupTellsAFileStoredAsItIsFromOneToDo) {
  const auto path = write_file("shot.png", "v1");
  const std::string id = persist(path).record.id;
  const auto look = [&](const std::filesystem::path& file) {
    auto reader = database_.read_known_watched_files();
    EXPECT_TRUE(reader) << reader.error();
    auto known = reader->find(file, *read_file_metadata(file));
    EXPECT_TRUE(known) << known.error();
    return *known;
  };
  struct State {
    const char* name;
    const char* status;
    const char* text;
    bool work_left;
  };
  const State states[] = {
      {"interrupted", "processing", "", true},
      {"recognition failed", "failed", "", true},
      {"AI step failed", "failed", "some text", false},
      {"finished", "ready", "", false},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    // The update has no WHERE clause; it reaches the single stored object.
    exec(fmt::format("UPDATE memory_objects SET processing_status = '{}', content_text = '{}'",
                     state.status, state.text));
    const auto known = look(path);
    ASSERT_TRUE(known);
    EXPECT_TRUE(known->unchanged);
    EXPECT_EQ(known->work_left, state.work_left);
    if (state.work_left) {
      EXPECT_EQ(known->id, id);
    }
  }
  // find looks up by local_path only, so a copy with the same content but no row at its own path
  // yields nothing.
  EXPECT_FALSE(look(write_file("copy.png", "v1")));  // a second copy is not stored
  // Appending grows the file, so the stored size no longer matches.
  std::ofstream(path, std::ios::app) << " grown";
  EXPECT_FALSE(look(path)->unchanged);

  // A writer goes on while the read is open.
  auto reader = database_.read_known_watched_files();
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->find(path, *read_file_metadata(path)));
  EXPECT_TRUE(persist(write_file("new.png", "v3")).created);
}

// A sighting that finds no new content leaves the object as it was: the same record, no new row
// and no change of its update time.
TEST_F(WatchedFiles, ASightingWithoutNewContentWritesNothing) {
  // Each case must return the stored record without a write that changes updated_at: unchanged
  // facts return at once; a stat with another size and time rehashes to the same hash, and since
  // the sizes differ no time is noted; content already held by another object makes the UPDATE OR
  // IGNORE change no row.
  struct Sighting {
    const char* name;
    // What happens to the file between the two sightings.
    std::function<void(const std::filesystem::path&)> change;
    // The second sighting's stat; the file's own when none.
    std::optional<FileMetadata> metadata;
  };
  const Sighting sightings[] = {
      {"the same path again", [](const std::filesystem::path&) {}, std::nullopt},
      {"new times, the same content", [](const std::filesystem::path&) {},
       FileMetadata{1, std::chrono::system_clock::time_point(std::chrono::seconds(5000))}},
      {"edited into the content of another object",
       [this](const std::filesystem::path& path) {
         persist(write_file("other.png", "the other content"));
         std::ofstream(path, std::ios::trunc) << "the other content";
       },
       std::nullopt},
  };
  for (const auto& sighting : sightings) {
    SCOPED_TRACE(sighting.name);
    // Each its own content: an object of the same content elsewhere is a case of its own.
    const auto path = write_file(std::string(sighting.name) + ".png", sighting.name);
    const auto first = persist(path);
    // 42 marks the row; any write that sets updated_at would replace it.
    exec("UPDATE memory_objects SET updated_at = 42 WHERE id = '" + first.record.id + "'");
    sighting.change(path);
    const auto objects = query_int("SELECT COUNT(*) FROM memory_objects");

    WatchedFilePersistResult again;
    if (sighting.metadata) {
      auto stored = database_.persist_watched_file(path, *sighting.metadata);
      ASSERT_TRUE(stored && *stored);
      again = **stored;
    } else {
      again = persist(path);
    }
    EXPECT_FALSE(again.created);
    EXPECT_FALSE(again.updated);
    EXPECT_FALSE(again.content_changed);
    EXPECT_EQ(again.record.id, first.record.id);
    EXPECT_EQ(again.record.file_hash, first.record.file_hash);
    EXPECT_EQ(again.record.captured_at, first.record.captured_at);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_objects"), objects);
    EXPECT_EQ(
        query_int("SELECT updated_at FROM memory_objects WHERE id = '" + first.record.id + "'"),
        42);
  }
}

// A new time on the same content (a touch, a restore) is noted beside the record, so the next
// sighting and the next scan find the file unchanged; the capture time a page shows stays. A
// move takes the moved file's time as its capture time, as before.
TEST_F(WatchedFiles, ATouchedFileIsUnchangedAfterOneSightingAndKeepsItsCaptureTime) {
  // The stat keeps the stored size but moves the time to nine hours after the epoch, so the first
  // scan lookup finds it changed. Persisting rehashes, finds the same hash and size and writes
  // file_modified_at = NULLIF(32,400,000, captured_at), leaving captured_at as it was.
  const auto path = write_file("touched.png", "the same bytes");
  const auto first = persist(path);
  const auto touched = FileMetadata{static_cast<uint64_t>(first.record.size_bytes),
                                    std::chrono::system_clock::time_point(std::chrono::hours(9))};
  const auto unchanged_for_a_scan = [&](const FileMetadata& metadata) {
    auto reader = database_.read_known_watched_files();
    EXPECT_TRUE(reader) << reader.error();
    auto known = reader->find(path, metadata);
    EXPECT_TRUE(known && *known);
    return known && *known && (*known)->unchanged;
  };
  EXPECT_FALSE(unchanged_for_a_scan(touched));
  auto seen = database_.persist_watched_file(path, touched);
  ASSERT_TRUE(seen && *seen) << (seen ? "absent" : seen.error());
  EXPECT_FALSE((*seen)->created || (*seen)->updated || (*seen)->content_changed);
  EXPECT_EQ((*seen)->record.captured_at, first.record.captured_at);
  EXPECT_TRUE(unchanged_for_a_scan(touched));
  // The file's real modification time differs from the noted one, so for that stat the file is not
  // unchanged.
  EXPECT_FALSE(unchanged_for_a_scan(*read_file_metadata(path)));  // the file's own time differs
  EXPECT_EQ(query_int("SELECT captured_at FROM memory_objects"), first.record.captured_at);

  // The renamed path has no row, the insert is ignored on the held hash, and reconcile moves the
  // object; the move clears file_modified_at and takes the moved file's time as captured_at, so
  // the scan lookup finds it unchanged.
  const auto moved = folder_ / "moved.png";
  std::filesystem::rename(path, moved);
  const auto after_move = persist(moved);
  ASSERT_TRUE(after_move.updated);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_objects WHERE file_modified_at IS NULL"), 1);
  auto reader = database_.read_known_watched_files();
  ASSERT_TRUE(reader);
  auto known = reader->find(moved, *read_file_metadata(moved));
  ASSERT_TRUE(known && *known);
  EXPECT_TRUE((*known)->unchanged);
}

// Without tags the EXISTS column is 0 and no tag query runs; once tags exist it is 1, and the
// record read at the known path must equal memory_object_by_id's, tags in the expected order
// included.
TEST_F(WatchedFiles, TheSamePathAgainAnswersTheStoredRecordWithItsTags) {
  const auto path = write_file("a.png", "a");
  const auto first = persist(path);
  EXPECT_TRUE(persist(path).record.tags.empty());
  exec(
      "INSERT INTO tags VALUES ('t1', 'beta', 'beta', 'ai', 1), ('t2', 'Alpha', 'alpha', 'ai', 1)");
  exec("INSERT INTO memory_object_tags VALUES ('" + first.record.id +
       "', 't1', NULL, 'ai', 1), ('" + first.record.id + "', 't2', NULL, 'ai', 1)");
  exec("UPDATE memory_objects SET processing_status = 'ready', content_text = 'words'");
  auto connection = connect();
  auto by_id = QuorinDatabase::memory_object_by_id(connection, first.record.id);
  ASSERT_TRUE(by_id.has_value()) << by_id.error();
  const auto again = persist(path);
  EXPECT_EQ(again.record.to_json(), by_id->to_json());
  EXPECT_EQ(again.record.tags, (std::vector<std::string>{"Alpha", "beta"}));
}

// The conditional move replaces title and local_path, and update_metadata_file_name rewrites only
// fileName in metadata_json, keeping aiAnalysis, aiTitle and content_text; the search row is
// refreshed in place rather than added.
TEST_F(WatchedFiles, ARenamedFileKeepsItsObject) {
  const auto old_path = write_file("Old name.png", "same content");
  const auto first = persist(old_path);
  exec(
      "UPDATE memory_objects SET content_text = 'recognised', metadata_json = "
      "'{\"aiAnalysis\":{\"title\":\"AI\"},\"aiTitle\":\"AI\",\"detectedBy\":\"folder_watcher\","
      "\"fileName\":\"Old name.png\"}'");
  const auto new_path = folder_ / "New name.png";
  std::filesystem::rename(old_path, new_path);

  const auto moved = persist(new_path);
  EXPECT_TRUE(moved.updated);
  EXPECT_FALSE(moved.created);
  EXPECT_EQ(moved.record.id, first.record.id);
  EXPECT_EQ(moved.record.title, "New name");
  EXPECT_EQ(moved.record.local_path, new_path.string());
  EXPECT_EQ(moved.record.content_text, "recognised");
  ASSERT_TRUE(moved.record.ai_analysis.has_value());
  EXPECT_EQ(moved.record.ai_analysis->title, "AI");
  EXPECT_EQ(query_text("SELECT metadata_json FROM memory_objects"),
            R"({"aiAnalysis":{"title":"AI"},"aiTitle":"AI","detectedBy":"folder_watcher",)"
            R"("fileName":"New name.png"})");
  EXPECT_EQ(query_text("SELECT file_name FROM memory_objects_fts"), "New name.png");
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_objects_fts"), 1);
}

// An unfinished object is failed only at the path whose file was found gone: one moved since
// (its file renamed, its run taken up at the new name) keeps its status.
TEST_F(WatchedFiles, AnUnfinishedObjectIsFailedOnlyAtThePathFoundGone) {
  // fail_unfinished_watched_file matches local_path as well as id and status, so the old path
  // changes nothing after the move and returns no record; the current path flips the object to
  // "failed".
  const auto old_path = write_file("Left.png", "unfinished content");
  const auto first = persist(old_path);
  ASSERT_EQ(first.record.processing_status, "processing");
  const auto new_path = folder_ / "Moved.png";
  std::filesystem::rename(old_path, new_path);
  ASSERT_TRUE(persist(new_path).updated);

  auto stale = database_.fail_unfinished_watched_file(first.record.id, old_path.string());
  ASSERT_TRUE(stale) << stale.error();
  EXPECT_FALSE(*stale);
  EXPECT_EQ(query_text("SELECT processing_status FROM memory_objects"), "processing");

  std::filesystem::remove(new_path);
  auto gone = database_.fail_unfinished_watched_file(first.record.id, new_path.string());
  ASSERT_TRUE(gone && *gone);
  EXPECT_EQ((*gone)->processing_status, "failed");
}

// Entries noted as unstorable are the folder's own, by their bytes (UTF-8 or not), and a note
// replaces an earlier one of the same path.
TEST_F(WatchedFiles, UnstorableEntriesAreKeptPerFolderByTheirBytes) {
  // The third note lies under a sibling directory whose name only begins with the folder's text
  // and must not be returned. The second update drops pipe.png and replaces the note for the
  // non-UTF-8 name, leaving one entry with the newer signature.
  const std::string folder = folder_.native();
  const std::vector<UnstorableFolderEntry> notes = {
      {folder + "/bad\xff.png", {010000, 0600, 0, 1}},
      {folder + "/pipe.png", {010000, 0600, 0, 2}},
      {folder + "2/other.png", {040000, 0755, 4096, 3}},
  };
  ASSERT_TRUE(database_.update_unstorable_folder_entries({}, notes));
  ASSERT_TRUE(database_.update_unstorable_folder_entries(
      {folder + "/pipe.png"}, {{folder + "/bad\xff.png", {010000, 0644, 0, 4}}}));
  auto entries = database_.unstorable_folder_entries(folder_);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].path, folder + "/bad\xff.png");
  EXPECT_EQ((*entries)[0].signature, (FolderEntrySignature{010000, 0644, 0, 4}));
}

// A file that cannot be read is noted with its signature when storing it fails.
TEST_F(WatchedFiles, AFileThatCannotBeReadIsNotedAsUnstorable) {
  // Mode 000 makes open fail with an error other than ENOENT, ENOTDIR or ELOOP, so
  // cannot_be_opened is true and the entry is noted with its signature; the test is skipped for a
  // user the mode does not keep out.
  const auto path = write_file("Locked.png", "locked content");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  if (::access(path.c_str(), R_OK) == 0) GTEST_SKIP() << "mode 000 does not keep this user out";
  auto stored = database_.persist_watched_file(path, *read_file_metadata(path));
  ASSERT_FALSE(stored);
  auto entries = database_.unstorable_folder_entries(folder_);
  ASSERT_TRUE(entries && entries->size() == 1u);
  EXPECT_EQ((*entries)[0].signature, *read_folder_entry_signature(path));
}

// The copy's insert is ignored on the held hash; reconcile finds the original by hash, and
// still_holds_content rehashes it, finds the same content and returns nothing without writing.
// This holds on every round, so the object never moves.
TEST_F(WatchedFiles, ASecondCopyDoesNotMoveTheObjectBackAndForth) {
  const auto original = write_file("original.png", "duplicate bytes");
  const auto first = persist(original);
  const auto copy = write_file("copy.png", "duplicate bytes");

  for (int round = 0; round < 2; ++round) {
    auto seen_copy = database_.persist_watched_file(copy, *read_file_metadata(copy));
    ASSERT_TRUE(seen_copy.has_value()) << seen_copy.error();
    EXPECT_FALSE(seen_copy->has_value());
    const auto seen_original = persist(original);
    EXPECT_FALSE(seen_original.updated);
    EXPECT_EQ(seen_original.record.local_path, original.string());
  }
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_objects"), 1);

  // Once the original is gone, the copy is where the content lives.
  std::filesystem::remove(original);
  const auto moved = persist(copy);
  EXPECT_TRUE(moved.updated);
  EXPECT_EQ(moved.record.id, first.record.id);
  EXPECT_EQ(moved.record.local_path, copy.string());
}

// The stored hash is still v1's, so the copy's insert is ignored and the original is the
// candidate; rehashing the original gives v2's hash, so it no longer holds the content and the
// object moves to the copy.
TEST_F(WatchedFiles, AnOriginalChangedInPlaceLetsTheCopyTakeTheObject) {
  const auto original = write_file("original.png", "v1");
  persist(original);
  const auto copy = write_file("copy.png", "v1");
  std::ofstream(original, std::ios::trunc) << "v2";
  EXPECT_TRUE(persist(copy).updated);
}

// Every name is bound as a statement parameter, so none alters the schema or the tags table, and
// each record's JSON parses back; two of the six names are expected to get the title "Naamloos"
// from title_for_path.
TEST_F(WatchedFiles, AwkwardFileNamesAreStoredSafely) {
  for (const std::string name :
       {"quo\"te's.png", "back\\slash.png", "ctl\x01\x1f.png", "bad\xff\xfe.png", "   .png",
        "Robert'); DROP TABLE tags;--.png"}) {
    SCOPED_TRACE(name);
    const auto result = persist(write_file(name, "content of " + name));
    EXPECT_TRUE(result.created);
    EXPECT_TRUE(parse_json(to_json_text(result.record.to_json())).has_value());
  }
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_objects"), 6);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM tags"), 0);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_objects WHERE title = 'Naamloos'"), 2);
}

// No row exists at the path, hashing fails and its message passes through unchanged; ENOENT keeps
// cannot_be_opened false, so nothing is noted.
TEST_F(WatchedFiles, AFileGoneBeforeHashingIsReported) {
  const auto path = folder_ / "vanished.png";
  const auto result = database_.persist_watched_file(path, FileMetadata{5, std::nullopt});
  EXPECT_EQ(result.error(),
            "Could not open " + path.string() + " for hashing: No such file or directory");
}

}  // namespace
}  // namespace quorin
