// One image cannot hold recognition for long: past its time limit the call stops with -3.

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "test_images.h"
#include "vision_bridge.h"

namespace {

using quorin::test_support::TempDir;
using namespace quorin::vision_bridge::testing;

// Grey noise: no text, but far more page layout work than a screen holds.
std::filesystem::path noise_png(const std::filesystem::path& path, int side) {
  // A fixed seed makes the noise, and so the work it costs, the same on every run.
  Pix* pix = pixCreate(side, side, 8);
  std::mt19937 random(7);
  l_uint32* data = pixGetData(pix);
  const int words_per_line = pixGetWpl(pix);
  for (int y = 0; y < side; ++y) {
    // Writes one random byte per pixel straight into each row of Leptonica's buffer.
    for (int x = 0; x < side; ++x) SET_DATA_BYTE(data + y * words_per_line, x, random() & 0xff);
  }
  EXPECT_EQ(pixWrite(path.c_str(), pix, IFF_PNG), 0);
  pixDestroy(&pix);
  return path;
}

// The page layout helpers that are children of this process, zombies included, by their
// name as the kernel keeps it (cut to 15 characters).
std::set<pid_t> layout_helpers() {
  std::set<pid_t> helpers;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only all-digit entries in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t open = line.find('(');
    // The command name can itself hold ')', so its end is the last ')'; the state letter and
    // parent pid follow it.
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string command = line.substr(open + 1, close - open - 1);
    char state = 0;
    long long parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %lld", &state, &parent) != 2) continue;
    // The kernel cuts command names to 15 characters, so the full helper name is cut the same way
    // before comparing.
    if (parent == getpid() && command == std::string("quorin-ocr-layout").substr(0, 15)) {
      helpers.insert(static_cast<pid_t>(std::stoll(name)));
    }
  }
  return helpers;
}

char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // Returns 0 when the process is gone or its stat line can't be read.
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return 0;
  char state = 0;
  std::sscanf(line.c_str() + line.rfind(')') + 1, " %c", &state);
  return state;
}

std::string first_line(const std::filesystem::path& image) {
  VNRecognizedTextRaw* array = nullptr;
  int64_t count = 0;
  char* message = nullptr;
  const int32_t code = vn_recognize_text_in_path(image.c_str(), 1, true, &array, &count, &message);
  // Turns a failed call into "error <code>: <message>", so a test's string comparison shows why it
  // failed.
  std::string text = code != 0   ? "error " + std::to_string(code) + ": " + (message ? message : "")
                     : count > 0 ? array[0].text
                                 : "";
  vn_string_free(message);
  vn_recognized_text_free(array, count);
  return text;
}

struct TimeLimit {
  // Sets the test time limit in milliseconds for as long as the object lives, and unsets it on
  // destruction.
  explicit TimeLimit(const char* ms) { setenv("QUORIN_TEST_OCR_TIME_LIMIT_MS", ms, 1); }
  ~TimeLimit() { unsetenv("QUORIN_TEST_OCR_TIME_LIMIT_MS"); }
};

TEST(VisionBridge, AnImagePastItsTimeLimitStopsWithARequestFailureAndLeavesTheEngineUsable) {
  TempDir dir;
  const auto noise = noise_png(dir / "noise.png", 1200);
  const auto text = render_png(dir / "text.png", "Quarterly report 2024", 1000, 120);
  setenv("QUORIN_TEST_OCR_TIME_LIMIT_MS", "300", 1);

  // Filled with non-empty values so the test can show that a failed call resets the array and
  // count.
  VNRecognizedTextRaw* array = reinterpret_cast<VNRecognizedTextRaw*>(0x1);
  int64_t count = 9;
  char* message = nullptr;
  EXPECT_EQ(vn_recognize_text_in_path(noise.c_str(), 1, true, &array, &count, &message), -3);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(count, 0);
  ASSERT_NE(message, nullptr);
  // The limit of 300 ms is reported as 0.3 seconds.
  EXPECT_EQ(std::string(message),
            "VNImageRequestHandler.perform failed: text recognition was stopped after its time "
            "limit of 0.3 seconds");
  vn_string_free(message);

  // The same thread's engines read the next image as if nothing had happened.
  unsetenv("QUORIN_TEST_OCR_TIME_LIMIT_MS");
  // No message pointer is passed here, so only the result code reports failure.
  ASSERT_EQ(vn_recognize_text_in_path(text.c_str(), 1, true, &array, &count, nullptr), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(array[0].text, "Quarterly report 2024");
  vn_recognized_text_free(array, count);
}

TEST(VisionBridge, APageLayoutFarPastTheTimeLimitIsEndedWithItsProcess) {
  TempDir dir;
  // Its layout alone takes many seconds: only ending the helper keeps the limit.
  const auto noise = noise_png(dir / "noise.png", 4000);
  const auto text = render_png(dir / "text.png", "Annual budget 2025", 1000, 120);
  {
    TimeLimit limit("500");
    VNRecognizedTextRaw* array = nullptr;
    int64_t count = 0;
    char* message = nullptr;
    EXPECT_EQ(vn_recognize_text_in_path(noise.c_str(), 1, true, &array, &count, &message), -3);
    EXPECT_EQ(array, nullptr);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(std::string(message),
              "VNImageRequestHandler.perform failed: text recognition was stopped after its time "
              "limit of 0.5 seconds");
    vn_string_free(message);
    // layout_helpers also lists zombies, so an empty set means the helper was both ended and
    // reaped.
    EXPECT_EQ(layout_helpers(), std::set<pid_t>{});  // ended and reaped, not left as a zombie
  }
  EXPECT_EQ(first_line(text), "Annual budget 2025");
}

TEST(VisionBridge, AHelperKilledWhileIdleIsReplacedForTheNextImage) {
  TempDir dir;
  const auto text = render_png(dir / "text.png", "Weekly status 12", 1000, 120);
  // The first image makes this thread start its helper, so exactly one should exist afterwards.
  ASSERT_EQ(first_line(text), "Weekly status 12");
  const std::set<pid_t> before = layout_helpers();
  ASSERT_EQ(before.size(), 1u);
  const pid_t killed = *before.begin();
  ASSERT_EQ(kill(killed, SIGKILL), 0);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits up to 30 s for the killed helper to become a zombie, which proves it died before the
  // next image is read.
  while (process_state(killed) != 'Z' && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(process_state(killed), 'Z');

  EXPECT_EQ(first_line(text), "Weekly status 12");
  const std::set<pid_t> after = layout_helpers();
  EXPECT_EQ(after.size(), 1u);
  // The killed helper is no longer listed, so it was reaped, and a new helper took its place.
  EXPECT_FALSE(after.contains(killed));
}

TEST(VisionBridge, EveryCallingThreadHasItsOwnHelperEndedWithTheThread) {
  TempDir dir;
  const std::vector<std::string> words = {"Echo ledger", "Foxtrot agenda", "Golf minutes",
                                          "Hotel receipt", "India roadmap"};
  std::vector<std::filesystem::path> paths;
  for (size_t i = 0; i < words.size(); ++i) {
    paths.push_back(render_png(dir / ("t" + std::to_string(i) + ".png"), words[i], 700, 100));
  }
  const std::set<pid_t> before = layout_helpers();
  std::vector<std::vector<std::string>> seen(words.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < words.size(); ++t) {
    // Each thread reads three images in a shifted order, so threads read different files at the
    // same time.
    threads.emplace_back([&, t] {
      for (size_t round = 0; round < 3; ++round) {
        seen[t].push_back(first_line(paths[(t + round) % paths.size()]));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < words.size(); ++t) {
    for (size_t round = 0; round < 3; ++round) {
      EXPECT_EQ(seen[t][round], words[(t + round) % words.size()]);
    }
  }
  // The helpers started by the five threads are gone once the threads are joined; any helper
  // listed before remains.
  EXPECT_EQ(layout_helpers(), before);
}

// A program copied out of the build tree (as an installation holds it) with no helper beside it
// lays pages out itself; it never starts the build tree's helper.
TEST(VisionBridge, AProgramOutsideTheBuildTreeNeverStartsTheBuildTreesHelper) {
  // Runs inside the copied program: text is still read, and no helper child exists.
  if (std::getenv("QUORIN_TEST_COPIED_PROGRAM") != nullptr) {
    TempDir dir;
    const auto text = render_png(dir / "text.png", "Copied program 2026", 1000, 120);
    EXPECT_EQ(first_line(text), "Copied program 2026");
    EXPECT_EQ(layout_helpers(), std::set<pid_t>{});
    return;
  }
  TempDir dir;
  const std::filesystem::path copy = dir / "vision_bridge_copy";
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  std::error_code error;
  // A hard link fails across file systems, so the fallback copies the file.
  std::filesystem::create_hard_link(self, copy, error);  // a copy when another file system
  if (error) std::filesystem::copy_file(self, copy);
  // The copy runs only this test, with the variable set and standard error merged into the
  // captured output.
  const std::string command =
      "QUORIN_TEST_COPIED_PROGRAM=1 '" + copy.string() + "' --gtest_filter=" +
      ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
      ::testing::UnitTest::GetInstance()->current_test_info()->name() + " 2>&1";
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, child)) > 0;) output.append(buffer, got);
  EXPECT_EQ(pclose(child), 0) << output;
  // The copied program must report that no helper was found beside it and still pass its one test.
  EXPECT_NE(output.find("the page layout helper quorin-ocr-layout was not found"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
