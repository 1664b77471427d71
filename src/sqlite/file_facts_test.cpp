/*
 * Table-driven checks of the path facts, the JSON metadata for awkward names, rewriting metadata's
 * fileName, file hashing and the conversion of times to milliseconds. Each test calls the public
 * functions directly on literal paths and values, with a temporary directory only for hashing.
 */
#include "sqlite/file_facts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json.h"
#include "support/temp_dir.h"

namespace quorin {
namespace {

// One expected answer per name for each of the five classifiers.
struct PathCase {
  std::string name;
  bool watched;
  bool image;
  std::string object_type;
  std::string mime_type;
  std::string title;
};

TEST(FileFacts, ClassifiesPathsByTheirNames) {
  // Edge rows: ".hidden.png" is unwatched yet an image, "   .png" and "bad\xff.png" get "Naamloos"
  // as title while their valid extension still classifies, and "x.p\xffg" has no usable extension.
  const PathCase cases[] = {
      {"Shot.PNG", true, true, "image", "image/png", "Shot"},
      {"photo.jpeg", true, true, "image", "image/jpeg", "photo"},
      {"a.HEIC", true, true, "image", "image/heic", "a"},
      {"a.tif", true, true, "image", "image/tiff", "a"},
      {"scan.PDF", true, false, "pdf", "application/pdf", "scan"},
      {"report.docx", true, false, "download",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "report"},
      {"archive.zip", true, false, "download", "application/octet-stream", "archive"},
      {"notes.md", true, false, "download", "text/markdown", "notes"},
      {".DS_Store", false, false, "download", "application/octet-stream", ".DS_Store"},
      {".hidden.png", false, true, "image", "image/png", ".hidden"},
      {"trailing.", false, false, "download", "application/octet-stream", "trailing"},
      {"README", false, false, "download", "application/octet-stream", "README"},
      {"blank. ", false, false, "download", "application/octet-stream", "blank"},
      {"   .png", true, true, "image", "image/png", "Naamloos"},
      {"two.dots.gif", true, true, "image", "image/gif", "two.dots"},
      {"bad\xff.png", true, true, "image", "image/png", "Naamloos"},
      {"x.p\xffg", false, false, "download", "application/octet-stream", "x"},
  };
  for (const auto& c : cases) {
    // Names are put under a directory so the classifiers must take the last component.
    const std::filesystem::path path = std::filesystem::path("/shots") / c.name;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_watched_folder_file(path), c.watched);
    EXPECT_EQ(is_supported_image_extension(path), c.image);
    EXPECT_EQ(object_type_for_path(path), c.object_type);
    EXPECT_EQ(mime_type_for_path(path), c.mime_type);
    EXPECT_EQ(title_for_path(path), c.title);
  }
}

TEST(FileFacts, InitialMetadataIsValidJsonForAwkwardNames) {
  EXPECT_EQ(watched_file_metadata_json("/f/Shot 1.png"),
            R"({"detectedBy":"folder_watcher","fileName":"Shot 1.png"})");
  // A quote, a backslash, control bytes and a two-byte UTF-8 character must each come back
  // unchanged after parsing the produced JSON.
  for (const std::string name :
       {"q\"uote.png", "back\\slash.png", "tab\tnl\ncr\r\x01.png", "caf\xc3\xa9.png"}) {
    const std::string text = watched_file_metadata_json(std::filesystem::path("/f") / name);
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ((*parsed)["fileName"], name);
  }
  EXPECT_EQ(escape_json_string("\x1f"), "\\u001f");
  // A name that is not UTF-8 counts as absent.
  EXPECT_EQ(watched_file_metadata_json("/f/\xff.png"),
            R"({"detectedBy":"folder_watcher","fileName":"Naamloos"})");
}

TEST(FileFacts, UpdatingTheFileNameRewritesMetadataWithSortedKeys) {
  // Non-JSON becomes a new object, an array is returned unchanged, and keys are written sorted,
  // nested objects included.
  EXPECT_EQ(update_metadata_file_name("not json", "a.png"), R"({"fileName":"a.png"})");
  EXPECT_EQ(update_metadata_file_name("[1,2]", "a.png"), "[1,2]");
  EXPECT_EQ(update_metadata_file_name(R"({"fileName":"old.png","detectedBy":"folder_watcher"})",
                                      "new.png"),
            R"({"detectedBy":"folder_watcher","fileName":"new.png"})");
  EXPECT_EQ(update_metadata_file_name(
                R"({"fileName":"a","aiTitle":"t","aiAnalysis":{"b":1,"a":2}})", "b"),
            R"({"aiAnalysis":{"a":2,"b":1},"aiTitle":"t","fileName":"b"})");
}

TEST(FileFacts, HashesFilesAndReportsMissingOnes) {
  test_support::TempDir dir;
  std::ofstream(dir / "empty.png").close();
  // The digest expected for a file of zero bytes.
  EXPECT_EQ(sha256_file(dir / "empty.png").value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Larger than one 16 KiB chunk.
  std::ofstream(dir / "big.png") << std::string(40000, 'a');
  EXPECT_EQ(sha256_file(dir / "big.png")->size(), 64u);

  const auto missing = dir / "missing.png";
  EXPECT_EQ(sha256_file(missing).error(),
            "Could not open " + missing.string() + " for hashing: No such file or directory");
}

TEST(FileFacts, ConvertsTimesToMilliseconds) {
  using namespace std::chrono;
  // 123999999 ns must truncate to 123 ms, not round to 124.
  const system_clock::time_point t{seconds(1700000000) + nanoseconds(123999999)};
  EXPECT_EQ(system_time_to_timestamp_ms(t), 1700000000123);
  // One second before the epoch has no millisecond value.
  EXPECT_EQ(system_time_to_timestamp_ms(system_clock::time_point{} - seconds(1)), std::nullopt);
  EXPECT_GT(current_timestamp_ms(), 1700000000000);
}

}  // namespace
}  // namespace quorin
