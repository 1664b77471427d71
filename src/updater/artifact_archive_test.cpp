/*
 * Tests unpack_artifact with artifacts built by the release kit helpers and with archives made by
 * the system tar command. One test unpacks a normal artifact and checks the contents and the owner
 * execute bit. The other feeds in archives holding a link, a climbing path, an absolute path, a
 * named pipe or no entries at all. Each must be refused with its exact message, and the file
 * outside the folders must stay untouched.
 */
#include "updater/artifact_archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"
#include "updater/testing/release_kit.h"

namespace quorin::updater {
namespace {

namespace fs = std::filesystem;
using quorin::test_support::TempDir;
using ::testing::StartsWith;
using namespace quorin::updater::test_support;

// bin/quorin holds version_script's text and share/a/b.txt comes from the extra file list; only
// the program should have owner-exec.
TEST(ArtifactArchive, UnpacksFilesAndFoldersWithTheirExecutableBit) {
  TempDir temp;
  const fs::path artifact = make_artifact(temp / "work", "1.0.0", "linux-x86_64",
                                          version_script("1.0.0"), {{"share/a/b.txt", "bee"}});
  fs::create_directory(temp / "out");
  ASSERT_TRUE(unpack_artifact(artifact, temp / "out"));
  EXPECT_EQ(read_file(temp / "out" / "share" / "a" / "b.txt"), "bee");
  EXPECT_EQ(read_file(temp / "out" / "bin" / "quorin"), version_script("1.0.0"));
  EXPECT_NE(fs::status(temp / "out" / "bin" / "quorin").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_EQ(
      fs::status(temp / "out" / "share" / "a" / "b.txt").permissions() & fs::perms::owner_exec,
      fs::perms::none);
}

// Links, paths that leave the folder and special files refuse the whole archive.
TEST(ArtifactArchive, RefusesEntriesThatCouldReachOutsideTheFolder) {
  TempDir temp;
  const fs::path src = temp / "src";
  fs::create_directories(src / "inner");
  write_file(temp / "outside.txt", "outside");
  write_file(src / "inner" / "file.txt", "in");
  struct Case {
    std::string name;
    std::string tar_command;
    std::string message;
  };
  // Paths are single-quoted for the shell so that temporary folder names with spaces still work.
  const std::string dir = "'" + src.string() + "'";
  // -P keeps leading slashes and ".." in member names, which tar would otherwise strip, so the
  // archive really holds the unsafe path. The empty case archives an empty file list.
  const std::vector<Case> cases = {
      {"symbolic link", "ln -s /etc/passwd " + dir + "/link && tar -cf ARCHIVE -C " + dir + " link",
       "the update archive holds \"link\", which is neither a file nor a folder"},
      {"climbing path", "tar -cPf ARCHIVE -C " + dir + " inner/../../outside.txt",
       "the update archive holds an unsafe path \"inner/../../outside.txt\""},
      {"absolute path", "tar -cPf ARCHIVE '" + (temp / "outside.txt").string() + "'",
       "the update archive holds an unsafe path \"" + (temp / "outside.txt").string() + "\""},
      {"named pipe", "mkfifo " + dir + "/pipe && tar -cf ARCHIVE -C " + dir + " pipe",
       "the update archive holds \"pipe\", which is neither a file nor a folder"},
      {"empty archive", "tar -cf ARCHIVE -T /dev/null", "the update archive is empty"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own archive and output folder, so no case sees another case's files.
    const fs::path archive = temp / ("case" + std::to_string(index) + ".tar");
    const fs::path out = temp / ("out" + std::to_string(index++));
    std::string command = c.tar_command;
    // The seven characters of ARCHIVE are replaced by the quoted archive path.
    command.replace(command.find("ARCHIVE"), 7, "'" + archive.string() + "'");
    // tar's warnings go to /dev/null; only its exit status is checked.
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
    fs::create_directory(out);
    auto unpacked = unpack_artifact(archive, out);
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error(), c.message);
    // After each refused case, the file outside every output folder must be unchanged.
    EXPECT_EQ(read_file(temp / "outside.txt"), "outside");
  }
}

}  // namespace
}  // namespace quorin::updater
