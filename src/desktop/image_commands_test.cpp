// The image commands in the real web view: the page reads as images only regular files that the
// asset scope lets it load, never waits on a pipe, and gets no image beyond the decoded-size
// limits, from a file or from bytes.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/image_limits.h"
#include "desktop/desktop_test_support.h"
#include "support/temp_dir.h"

namespace quorin::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::page_eval;
using test_support::run_shell;
using test_support::test_options;
using test_support::TestSite;
using test_support::js_text;
using test_support::write_png;

constexpr char kIndex[] =
    R"(<!doctype html><html><head><title>images</title></head><body></body></html>)";

// 12000 x 12000 pixels of one bit: a file of a few KiB whose RGBA would take 550 MiB.
void write_huge_bilevel_png(const fs::path& path) {
  Pix* pix = pixCreate(12000, 12000, 1);
  ASSERT_NE(pix, nullptr);
  ASSERT_EQ(pixWrite(path.c_str(), pix, IFF_PNG), 0);
  pixDestroy(&pix);
  ASSERT_FALSE(decoded_size_allowed(12000, 12000));
}

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::string array = "[";
  for (size_t i = 0; i < bytes.size(); ++i) array += (i ? "," : "") + std::to_string(bytes[i]);
  return array + "]";
}

TEST(ImageCommands, OnlyRegularFilesInsideTheScopeWithinTheLimitsAreReadAndNothingBlocks) {
  REQUIRE_OWN_PROCESS();
  const fs::path home = g_get_home_dir();
  const fs::path pictures = home / "Pictures";
  const fs::path outside = home.parent_path() / "outside";
  fs::create_directories(pictures);
  fs::create_directories(outside);
  quorin::test_support::TempDir temp;  // the system's temporary folder
  write_png(pictures / "shot.png", 7, 5);
  write_png(outside / "secret.png", 9, 9);
  write_png(temp / "temp.png", 9, 9);
  write_huge_bilevel_png(pictures / "huge.png");
  ASSERT_EQ(mkfifo((pictures / "x.png").c_str(), 0600), 0);
  // A pipe of this process, which is the UI process: nothing is ever written into it.
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  const std::string own_pipe = "/proc/self/fd/" + std::to_string(pipe_ends[0]);

  struct Case {
    const char* name;
    std::string path;
    std::string refusal;  // empty: an image is made
  };
  const auto out_of_scope = [](const std::string& path) {
    return "Asset " + path + " is outside the allowed scope.";
  };
  const std::vector<Case> cases = {
      {"an image inside", (pictures / "shot.png").string(), ""},
      {"a FIFO named like an image", (pictures / "x.png").string(),
       "Asset " + (pictures / "x.png").string() + " is not a file."},
      {"a pipe of the UI process", own_pipe, out_of_scope(own_pipe)},
      {"an image outside", (outside / "secret.png").string(),
       out_of_scope((outside / "secret.png").string())},
      {"an image in the temporary folder", (temp / "temp.png").string(),
       out_of_scope((temp / "temp.png").string())},
      // Whether a file outside exists is not told: missing or not, readable or not.
      {"a missing file outside", (outside / "none.png").string(),
       out_of_scope((outside / "none.png").string())},
      {"a system file", "/etc/shadow", out_of_scope("/etc/shadow")},
      {"a missing file inside", (pictures / "none.png").string(),
       "Asset " + (pictures / "none.png").string() + " was not found."},
      {"12000 x 12000 pixels", (pictures / "huge.png").string(),
       "Could not read the image " + (pictures / "huge.png").string() +
           ": the image is larger than 32767 pixels a side or 67108864 pixels in all"},
  };

  TestSite site(std::map<std::string, std::string>{{"/index.html", kIndex}});
  run_shell(test_options(site.origin()), [&](const AppHandle&, WebKitWebView* view) {
    const auto settle =
        std::string("const settle = (p) => p.then((ok) => ({ok}), (err) => ({err}));\n");
    for (const auto& c : cases) {
      const Json result = page_eval(view, settle + R"(
        const made = await settle(quorin.invoke('plugin:image|from_path', {path: )" +
                                              js_text(c.path) + R"(}));
        if (made.err !== undefined) return JSON.stringify(made);
        const size = await quorin.invoke('plugin:image|size', {rid: made.ok});
        const rgba = await quorin.invoke('plugin:image|rgba', {rid: made.ok});
        await quorin.invoke('plugin:resources|close', {rid: made.ok});
        return JSON.stringify({size, length: rgba.length, first: rgba.slice(0, 4)});)");
      if (c.refusal.empty()) {
        EXPECT_EQ(result, Json::parse(R"({"size":{"width":7,"height":5},"length":140,
                                          "first":[51,102,204,255]})"))
            << c.name;
      } else {
        EXPECT_EQ(result, Json({{"err", c.refusal}})) << c.name;
      }
    }

    // The bytes of the same files: within the limits an image, beyond them a clear refusal.
    const Json from_bytes = page_eval(view, settle + R"(
      const small = await settle(quorin.invoke('plugin:image|from_bytes', {bytes: )" +
                                                bytes_of(pictures / "shot.png") + R"(}));
      const huge = await settle(quorin.invoke('plugin:image|from_bytes', {bytes: )" +
                                                bytes_of(pictures / "huge.png") + R"(}));
      const text = await settle(quorin.invoke('plugin:image|from_bytes', {bytes: [104, 105]}));
      const size = small.ok ? await quorin.invoke('plugin:image|size', {rid: small.ok}) : null;
      return JSON.stringify({size, huge, text});)");
    EXPECT_EQ(from_bytes["size"], Json::parse(R"({"width":7,"height":5})")) << from_bytes.dump();
    EXPECT_EQ(from_bytes["huge"]["err"],
              "Could not decode the image: the image is larger than 32767 pixels a side or "
              "67108864 pixels in all");
    EXPECT_EQ(from_bytes["text"]["err"],
              "Could not decode the image: the data is not a PNG, JPEG, GIF, TIFF or WebP image");

    // No call was left waiting: the main loop still answers, and the FIFO never had a reader.
    const Json after = page_eval(view, R"(
      return JSON.stringify({name: await quorin.invoke('plugin:app|name'),
                             status: typeof (await quorin.invoke('app_status'))});)");
    EXPECT_EQ(after, Json::parse(R"({"name":"Quorin","status":"object"})"));
    const int writer = ::open((pictures / "x.png").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_EQ(writer, -1) << "the FIFO was opened for reading";
    if (writer >= 0) ::close(writer);
  });
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

}  // namespace
}  // namespace quorin::desktop
