// An image prepared ahead (decoded and laid out while another one is read) is used only by the
// thread that asked for it, for the very file it was read from.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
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

// Recognises `path`, preparing `next` meanwhile when it is given.
Outcome recognize(const fs::path& path, const fs::path& next = {}) {
  VNRecognizedTextRaw* array = nullptr;
  int64_t count = 0;
  char* message = nullptr;
  Outcome out;
  out.code = vn_recognize_text_in_path_preparing_next(
      path.c_str(), next.empty() ? nullptr : next.c_str(), 1, true, &array, &count, &message);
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

}  // namespace
