// The worker's settle wait against a clock the test holds: how many pauses each kind of path
// costs, without waiting them out.

#include "watchers/processing_worker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <future>

#include "support/temp_dir.h"
#include "watchers/test_env.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

struct SettleCase {
  const char* name;
  std::function<fs::path(const fs::path& dir)> make;
  bool settles;
  int sleeps;  // settle pauses taken
};

void write_old_file(const fs::path& path, const std::string& content) {
  std::ofstream(path) << content;
  const timeval times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// Modified "in the future": never a second old, however slow the machine.
void set_future_time(const fs::path& path) {
  const timeval later = {static_cast<time_t>(::time(nullptr) + 3600), 0};
  const timeval times[2] = {later, later};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST(SettleWait, EndsAtOnceForWhatLeadsNowhereAndWaitsForWhatExists) {
  const std::vector<SettleCase> cases = {
      {"an old file",
       [](const fs::path& d) {
         write_old_file(d / "old.png", "x");
         return d / "old.png";
       },
       true, 0},
      {"a vanished file", [](const fs::path& d) { return d / "gone.png"; }, false, 0},
      {"a file in a vanished folder", [](const fs::path& d) { return d / "gone" / "a.png"; }, false,
       0},
      {"a dangling link",
       [](const fs::path& d) {
         fs::create_symlink(d / "missing", d / "dangling.png");
         return d / "dangling.png";
       },
       false, 0},
      {"a link loop",
       [](const fs::path& d) {
         fs::create_symlink(d / "loop-b.png", d / "loop-a.png");
         fs::create_symlink(d / "loop-a.png", d / "loop-b.png");
         return d / "loop-a.png";
       },
       false, 0},
      {"a folder",
       [](const fs::path& d) {
         fs::create_directory(d / "dir.png");
         return d / "dir.png";
       },
       false, 0},
      // An empty file a second old is not being written: nothing to wait for.
      {"an empty file a second old",
       [](const fs::path& d) {
         write_old_file(d / "empty-old.png", "");
         return d / "empty-old.png";
       },
       false, 0},
      // Only a file that may still be written waits out the whole settle time.
      {"an empty file being written",
       [](const fs::path& d) {
         std::ofstream(d / "empty.png");
         set_future_time(d / "empty.png");
         return d / "empty.png";
       },
       false, 75},
  };
  for (const SettleCase& c : cases) {
    test_support::TempDir dir;
    test_support::ManualEnv env;
    const fs::path path = c.make(dir.path());
    EXPECT_EQ(wait_for_stable_file(path, env), c.settles) << c.name;
    EXPECT_EQ(env.sleeps(), c.sleeps) << c.name;
  }
}

TEST(SettleWait, AFreshFileSettlesOnTheThirdReadOfTheSameSize) {
  test_support::TempDir dir;
  test_support::ManualEnv env;
  // The env's calendar moves only with its sleeps: the file is never a second old.
  std::ofstream(dir / "fresh.png") << "fresh";
  const auto settled = wait_for_stable_file_metadata(dir / "fresh.png", env);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->length, 5u);
  EXPECT_EQ(env.sleeps(), 2);
}

TEST(SettleWait, AFileEmptyAtItsFirstReadIsWaitedForUntilItIsWritten) {
  test_support::TempDir dir;
  test_support::GatedEnv env;
  const fs::path path = dir / "growing.png";
  std::ofstream(path).close();
  set_future_time(path);
  auto settled =
      std::async(std::launch::async, [&] { return wait_for_stable_file_metadata(path, env); });
  ASSERT_TRUE(env.wait_for_hold(1, std::chrono::seconds(30)));  // read once, empty
  std::ofstream(path) << "written";
  set_future_time(path);
  env.open();
  const auto metadata = settled.get();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->length, 7u);
}

}  // namespace
}  // namespace quorin
