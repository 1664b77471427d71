// An image prepared ahead (decoded and laid out while another one is read) is used only by the
// thread that asked for it, for the very file it was read from.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <future>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "test_images.h"
#include "vision_bridge.h"

namespace {

namespace fs = std::filesystem;
using quorin::test_support::TempDir;
using namespace quorin::vision_bridge::testing;

struct Line {
  std::string text;
  float confidence;
  double x, y, w, h;
  bool operator==(const Line&) const = default;
};

struct Outcome {
  int32_t code = 0;
  std::vector<Line> lines;
  std::string message;
};

// Recognises `path`, preparing the images of `next` meanwhile.
Outcome recognize_ahead(const fs::path& path, const std::vector<fs::path>& next) {
  VNRecognizedTextRaw* array = nullptr;
  int64_t count = 0;
  char* message = nullptr;
  Outcome out;
  std::vector<const char*> next_paths;
  for (const fs::path& image : next) next_paths.push_back(image.c_str());
  out.code = vn_recognize_text_in_path_preparing(path.c_str(), next_paths.data(),
                                                 static_cast<int64_t>(next_paths.size()), 1, true,
                                                 &array, &count, &message);
  if (message != nullptr) out.message = message;
  vn_string_free(message);
  for (int64_t i = 0; i < count; ++i) {
    const VNRecognizedTextRaw& r = array[i];
    out.lines.push_back(
        {r.text ? r.text : "<null>", r.confidence, r.bbox_x, r.bbox_y, r.bbox_w, r.bbox_h});
  }
  vn_recognized_text_free(array, count);
  return out;
}

// Recognises `path`, preparing `next` meanwhile when it is given.
Outcome recognize(const fs::path& path, const fs::path& next = {}) {
  return recognize_ahead(path, next.empty() ? std::vector<fs::path>{} : std::vector<fs::path>{next});
}

std::string text_of(const Outcome& outcome) {
  if (outcome.code != 0) return "error " + std::to_string(outcome.code) + ": " + outcome.message;
  std::string text;
  for (const Line& line : outcome.lines) text += (text.empty() ? "" : "|") + line.text;
  return text;
}

timespec modified_time(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mtim;
}

void set_modified_time(const fs::path& path, timespec when) {
  const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Writes `bytes` into the existing file, keeping its inode.
void rewrite_in_place(const fs::path& path, const std::vector<unsigned char>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Two rendered pages of different text whose files have the same length (PNG readers ignore
// what follows the end chunk), so that only the inode and the modification time tell them apart.
struct TwoPages {
  std::vector<unsigned char> first;
  std::vector<unsigned char> second;
};

TwoPages same_length_pages(const fs::path& dir) {
  TwoPages pages{read_bytes(render_png(dir / "first.png", "Invoice ledger March", 900, 110)),
                 read_bytes(render_png(dir / "second.png", "Garden party invitation", 900, 110))};
  const size_t length = std::max(pages.first.size(), pages.second.size());
  pages.first.resize(length, 0);
  pages.second.resize(length, 0);
  return pages;
}

TEST(VisionBridge, APreparedPageReadsExactlyAsTheFileReadAfresh) {
  TempDir dir;
  const fs::path page = render_png(dir / "page.png", "Quarterly revenue summary", 1000, 120);
  const fs::path other = render_png(dir / "other.png", "Meeting notes", 700, 100);
  const Outcome afresh = recognize(page);
  ASSERT_EQ(text_of(afresh), "Quarterly revenue summary");

  ASSERT_EQ(text_of(recognize(other, page)), "Meeting notes");
  const Outcome prepared = recognize(page);
  EXPECT_EQ(prepared.code, 0);
  EXPECT_EQ(prepared.lines, afresh.lines);  // text, confidence and box, exactly

  // A next path that is no image changes nothing of this call, nor of the later one.
  ASSERT_EQ(text_of(recognize(other, dir / "missing.png")), "Meeting notes");
  EXPECT_EQ(recognize(dir / "missing.png").code, -2);
}

// Each case prepares the first page at the path while another image is read, does something to
// the file (or the preparation), then recognises the path on the same thread.
struct Case {
  const char* name;
  std::function<void(const fs::path& path, const TwoPages& pages, const fs::path& dir)> between;
  const char* expected;
};

TEST(VisionBridge, APreparedPageIsUsedOnlyForTheSameFile) {
  const std::vector<Case> cases = {
      // The same device, inode, size and modification time is the same file: even new bytes
      // put there without a trace are not read again, which shows the prepared page is used.
      {"rewritten with its identity restored",
       [](const fs::path& path, const TwoPages& pages, const fs::path&) {
         const timespec before = modified_time(path);
         rewrite_in_place(path, pages.second);
         set_modified_time(path, before);
       },
       "Invoice ledger March"},
      {"replaced by a rename, with the same size and modification time",
       [](const fs::path& path, const TwoPages& pages, const fs::path& dir) {
         const fs::path replacement = dir / "replacement.png";
         write_bytes(replacement, pages.second);
         set_modified_time(replacement, modified_time(path));
         fs::rename(replacement, path);
       },
       "Garden party invitation"},
      {"rewritten in place with the same size",
       [](const fs::path& path, const TwoPages& pages, const fs::path&) {
         const timespec before = modified_time(path);
         rewrite_in_place(path, pages.second);
         set_modified_time(path, timespec{.tv_sec = before.tv_sec + 5, .tv_nsec = before.tv_nsec});
       },
       "Garden party invitation"},
      {"rewritten in place with another size, modification time restored",
       [](const fs::path& path, const TwoPages& pages, const fs::path&) {
         const timespec before = modified_time(path);
         std::vector<unsigned char> longer = pages.second;
         longer.resize(longer.size() + 64, 0);
         rewrite_in_place(path, longer);
         set_modified_time(path, before);
       },
       "Garden party invitation"},
      {"removed", [](const fs::path& path, const TwoPages&, const fs::path&) { fs::remove(path); },
       "error -2: could not load image at "},
      // An unused preparation is dropped, so the file is read as it now is.
      {"dropped by name",
       [](const fs::path& path, const TwoPages& pages, const fs::path&) {
         const timespec before = modified_time(path);
         rewrite_in_place(path, pages.second);
         set_modified_time(path, before);
         vn_prepared_image_drop(path.c_str());
       },
       "Garden party invitation"},
      {"dropped by this thread reading another file",
       [](const fs::path& path, const TwoPages& pages, const fs::path& dir) {
         const timespec before = modified_time(path);
         rewrite_in_place(path, pages.second);
         set_modified_time(path, before);
         EXPECT_EQ(text_of(recognize(dir / "other.png")), "Notes");
       },
       "Garden party invitation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const TwoPages pages = same_length_pages(dir.path());
    const fs::path other = render_png(dir / "other.png", "Notes", 500, 100);
    const fs::path path = dir / "page.png";
    write_bytes(path, pages.first);
    set_modified_time(path, timespec{.tv_sec = 1'700'000'000, .tv_nsec = 123'456'789});

    ASSERT_EQ(text_of(recognize(other, path)), "Notes");
    c.between(path, pages, dir.path());
    std::string expected = c.expected;
    if (expected.starts_with("error")) expected += path.string();
    EXPECT_EQ(text_of(recognize(path)), expected);
  }
}

TEST(VisionBridge, APreparedPageBelongsToTheThreadThatAskedForIt) {
  TempDir dir;
  const TwoPages pages = same_length_pages(dir.path());
  const fs::path other = render_png(dir / "other.png", "Notes", 500, 100);
  const fs::path path = dir / "page.png";
  write_bytes(path, pages.first);

  std::promise<void> asked;
  std::promise<void> read_elsewhere;
  std::thread asker([&] {
    EXPECT_EQ(text_of(recognize(other, path)), "Notes");
    asked.set_value();
    read_elsewhere.get_future().wait();
    EXPECT_EQ(text_of(recognize(path)), "Invoice ledger March");
  });
  asked.get_future().wait();
  const timespec before = modified_time(path);
  rewrite_in_place(path, pages.second);
  set_modified_time(path, before);
  // Another thread reads the file itself, and neither uses nor drops the preparation.
  EXPECT_EQ(text_of(recognize(path)), "Garden party invitation");
  vn_prepared_image_drop(path.c_str());
  read_elsewhere.set_value();
  asker.join();
}

TEST(VisionBridge, APreparedPageKeepsTheImagesTimeLimit) {
  TempDir dir;
  // Grey noise: no text, but far more page layout work than the limit allows.
  const fs::path noise = dir / "noise.png";
  {
    Pix* pix = pixCreate(2000, 2000, 8);
    std::mt19937 random(11);
    l_uint32* data = pixGetData(pix);
    for (int y = 0; y < 2000; ++y) {
      for (int x = 0; x < 2000; ++x) SET_DATA_BYTE(data + y * pixGetWpl(pix), x, random() & 0xff);
    }
    ASSERT_EQ(pixWrite(noise.c_str(), pix, IFF_PNG), 0);
    pixDestroy(&pix);
  }
  const fs::path text = render_png(dir / "text.png", "Budget review", 700, 100);
  setenv("QUORIN_TEST_OCR_TIME_LIMIT_MS", "300", 1);
  // A call that fails at once still has the next image prepared.
  EXPECT_EQ(recognize(dir / "missing.png", noise).code, -2);
  EXPECT_EQ(text_of(recognize(noise)),
            "error -3: VNImageRequestHandler.perform failed: text recognition was stopped after "
            "its time limit of 0.3 seconds");
  unsetenv("QUORIN_TEST_OCR_TIME_LIMIT_MS");
  EXPECT_EQ(text_of(recognize(text)), "Budget review");
}

// A burst as the worker reads it: every call asks for the images after it, so several are laid
// out and have their lines read ahead at once. Each reads exactly as its file read afresh, and
// one that changed after it was asked for is read as it now is.
TEST(VisionBridge, SeveralImagesReadAheadAtOnceReadExactlyAsTheirFilesReadAfresh) {
  TempDir dir;
  const std::vector<std::string> texts = {
      "Alpha invoice 1042",  "Bravo meeting agenda", "Charlie shipping label",
      "Delta release notes", "Echo payroll summary", "Foxtrot travel plan",
      "Golf support ticket"};
  std::vector<fs::path> pages;
  std::vector<Outcome> afresh;
  for (size_t i = 0; i < texts.size(); ++i) {
    pages.push_back(render_png(dir / ("p" + std::to_string(i) + ".png"), texts[i],
                               700 + 60 * static_cast<int>(i), 100 + 10 * static_cast<int>(i)));
    afresh.push_back(recognize(pages.back()));
    ASSERT_EQ(text_of(afresh.back()), texts[i]);
  }
  ASSERT_GE(vn_images_prepared_ahead(), 2);
  const fs::path changed = pages[3];
  const fs::path replacement =
      render_png(dir / "replacement.png", "Replaced while it was waiting", 900, 110);

  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(pages[i].filename().string());
    const std::vector<fs::path> next(pages.begin() + static_cast<long>(i) + 1, pages.end());
    const Outcome outcome = recognize_ahead(pages[i], next);
    if (pages[i] == changed) {
      EXPECT_EQ(text_of(outcome), "Replaced while it was waiting");
    } else {
      EXPECT_EQ(outcome.code, 0);
      EXPECT_EQ(outcome.lines, afresh[i].lines);  // text, confidence and box, exactly
    }
    if (i == 1) fs::copy_file(replacement, changed, fs::copy_options::overwrite_existing);
  }
}

// Grey noise: no text, but far more page layout work than a screen holds.
fs::path noise_png(const fs::path& path, int side, unsigned seed) {
  Pix* pix = pixCreate(side, side, 8);
  std::mt19937 random(seed);
  l_uint32* data = pixGetData(pix);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) SET_DATA_BYTE(data + y * pixGetWpl(pix), x, random() & 0xff);
  }
  EXPECT_EQ(pixWrite(path.c_str(), pix, IFF_PNG), 0);
  pixDestroy(&pix);
  return path;
}

// With several images in flight each keeps its own limit: the one whose layout runs out fails
// with the limit's message, the images asked for with it and after it read as they should.
TEST(VisionBridge, ImagesReadAheadTogetherEachKeepTheirOwnTimeLimit) {
  TempDir dir;
  const fs::path noise = noise_png(dir / "noise.png", 2500, 3);
  const fs::path first = render_png(dir / "first.png", "Budget review", 700, 100);
  const fs::path second = render_png(dir / "second.png", "Quarterly forecast", 800, 100);
  setenv("QUORIN_TEST_OCR_TIME_LIMIT_MS", "2000", 1);
  EXPECT_EQ(recognize_ahead(dir / "missing.png", {noise, first, second}).code, -2);
  EXPECT_EQ(text_of(recognize_ahead(noise, {first, second})),
            "error -3: VNImageRequestHandler.perform failed: text recognition was stopped after "
            "its time limit of 2 seconds");
  EXPECT_EQ(text_of(recognize_ahead(first, {second})), "Budget review");
  EXPECT_EQ(text_of(recognize(second)), "Quarterly forecast");
  unsetenv("QUORIN_TEST_OCR_TIME_LIMIT_MS");
}

// The layout helpers of this process, by their name as the kernel keeps it (cut to 15
// characters), with their CPU time in clock ticks.
std::map<pid_t, unsigned long long> layout_helper_times() {
  std::map<pid_t, unsigned long long> helpers;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (line.substr(open + 1, close - open - 1) != std::string("quorin-ocr-layout").substr(0, 15)) {
      continue;
    }
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    long long parent = 0;
    fields >> state >> parent;
    if (parent != getpid()) continue;
    std::string skip;
    for (int i = 0; i < 9; ++i) fields >> skip;
    unsigned long long user = 0;
    unsigned long long system = 0;
    fields >> user >> system;
    helpers[static_cast<pid_t>(std::stoll(name))] = user + system;
  }
  return helpers;
}

// Dropping what was asked for ends the layouts under way with their processes at once: the
// images' own limit (20 s) would end them only much later.
TEST(VisionBridge, DroppingImagesReadAheadEndsTheirLayoutsWithTheirProcesses) {
  TempDir dir;
  const fs::path text = render_png(dir / "text.png", "Travel expenses", 700, 100);
  ASSERT_EQ(text_of(recognize(text)), "Travel expenses");
  const std::map<pid_t, unsigned long long> idle = layout_helper_times();
  const fs::path first_noise = noise_png(dir / "noise-1.png", 4000, 5);
  const fs::path second_noise = noise_png(dir / "noise-2.png", 4000, 6);
  ASSERT_EQ(text_of(recognize_ahead(text, {first_noise, second_noise})), "Travel expenses");

  // Both layouts under way, each in a helper of its own.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::set<pid_t> busy;
  while (busy.size() < 2 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    busy.clear();
    for (const auto& [pid, ticks] : layout_helper_times()) {
      // Helpers of earlier images of this process are reused: busy is what has worked since.
      const auto before = idle.find(pid);
      if (ticks > (before == idle.end() ? 0 : before->second) + 5) busy.insert(pid);
    }
  }
  ASSERT_EQ(busy.size(), 2u);

  vn_prepared_image_drop(first_noise.c_str());
  // A call of this thread that asks for nothing drops the rest.
  EXPECT_EQ(text_of(recognize(text)), "Travel expenses");
  // Ended on the preparing threads, and reaped: well before their limit would end them.
  const auto limit_would_end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto still_there = [&] {
    const std::map<pid_t, unsigned long long> now = layout_helper_times();
    return std::ranges::count_if(busy, [&](pid_t pid) { return now.contains(pid); });
  };
  while (still_there() > 0 && std::chrono::steady_clock::now() < limit_would_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(still_there(), 0);
}

}  // namespace
