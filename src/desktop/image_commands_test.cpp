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

#include "clipboard/clipboard.h"
#include "core/image_limits.h"
#include "desktop/desktop_test_support.h"
#include "stored_formats.h"
#include "support/temp_dir.h"

namespace quorin::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::js_text;
using test_support::load_and_wait;
using test_support::page_eval;
using test_support::run_shell;
using test_support::test_options;
using test_support::TestSite;
using test_support::write_png;

constexpr char kIndex[] =
    R"(<!doctype html><html><head><title>images</title></head><body></body></html>)";

// A bilevel PNG of a few KiB: all black, or white.
void write_bilevel_png(const fs::path& path, int width, int height, bool black) {
  Pix* pix = pixCreate(width, height, 1);
  ASSERT_NE(pix, nullptr);
  if (black) pixSetAll(pix);
  ASSERT_EQ(pixWrite(path.c_str(), pix, IFF_PNG), 0);
  pixDestroy(&pix);
}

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
              "Could not decode the image: the data is not a PNG, JPEG, GIF, TIFF, WebP, BMP or HEIC "
              "image");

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

// Every file of the formats table that the recognition reads (every container and every TIFF
// and BMP layout the library keeps) is opened by from_path at its size and copied to the
// clipboard, which reads the same decoders.
TEST(ImageCommands, EveryStoredFormatAndLayoutIsOpenedAndCopied) {
  REQUIRE_OWN_PROCESS();
  const fs::path pictures = fs::path(g_get_home_dir()) / "Pictures" / "formats";
  fs::create_directories(pictures);
  using namespace vision_bridge::testing;
  const Grey image = rendered_text(pictures, "Invoice total due");
  const auto files = write_stored_formats(pictures, image);
  ASSERT_GT(files.size(), 40u);

  TestSite site(std::map<std::string, std::string>{{"/index.html", kIndex}});
  run_shell(test_options(site.origin()), [&](const AppHandle&, WebKitWebView* view) {
    for (const auto& file : files) {
      SCOPED_TRACE(file.name);
      const Json size = page_eval(view, R"(
        const rid = await quorin.invoke('plugin:image|from_path', {path: )" +
                                            js_text(file.path.string()) + R"(});
        const size = await quorin.invoke('plugin:image|size', {rid});
        await quorin.invoke('plugin:resources|close', {rid});
        return JSON.stringify(size);)");
      EXPECT_EQ(size, Json({{"width", image.width}, {"height", image.height}}));
      const auto copied = copy_image_from_path(file.path.string());
      EXPECT_TRUE(copied.has_value()) << copied.error();
    }
  });
}

// What the page holds is bounded: images beyond 512 MiB in all, rgba beyond 16 MiB of pixels and
// image|new beyond 16384 pixels a side are refused with a message. A decode at the decoder's
// limit and an rgba at its bound run off the main loop: an app_status asked after them answers
// before they do.
// No later page can name the images of a page that has gone, so they do not count against the
// next page's bound.
TEST(ImageCommands, APagesImagesGoWithThePage) {
  REQUIRE_OWN_PROCESS();
  const fs::path pictures = fs::path(g_get_home_dir()) / "Pictures";
  fs::create_directories(pictures);
  write_png(pictures / "kept.png", 7, 5);

  TestSite site(std::map<std::string, std::string>{{"/index.html", kIndex}});
  run_shell(test_options(site.origin()), [&](const AppHandle&, WebKitWebView* view) {
    const Json rid = page_eval(view, "return JSON.stringify(await quorin.invoke("
                                     "'plugin:image|from_path', {path: " +
                                         js_text((pictures / "kept.png").string()) + "}));");
    ASSERT_TRUE(rid.is_number()) << rid.dump();
    ASSERT_TRUE(load_and_wait(view, [&] { webkit_web_view_reload(view); }));
    EXPECT_EQ(page_eval(view, "return JSON.stringify(await quorin.invoke('plugin:image|size', "
                              "{rid: " + rid.dump() + "}).catch((err) => err));"),
              "Resource " + rid.dump() + " does not exist.");
  });
}

TEST(ImageCommands, TheBoundsAreToldAndLongImageWorkLeavesTheMainLoopFree) {
  REQUIRE_OWN_PROCESS();
  const fs::path pictures = fs::path(g_get_home_dir()) / "Pictures";
  fs::create_directories(pictures);
  ASSERT_TRUE(decoded_size_allowed(8192, 8192));
  ASSERT_FALSE(decoded_size_allowed(8192, 8193));
  write_bilevel_png(pictures / "limit.png", 8192, 8192, false);  // 256 MiB as RGBA
  write_bilevel_png(pictures / "rgba.png", 2048, 2048, true);    // 16 MiB as RGBA

  TestSite site(std::map<std::string, std::string>{{"/index.html", kIndex}});
  run_shell(test_options(site.origin()), [&](const AppHandle&, WebKitWebView* view) {
    const std::string settle = R"(
      const order = [];
      const settle = (name, p) => p.then((ok) => { order.push(name); return {ok}; },
                                         (err) => { order.push(name); return {err}; });
      const limit = )" + js_text((pictures / "limit.png").string()) + R"(;
      const rgba = )" + js_text((pictures / "rgba.png").string()) + ";\n";

    // Two decodes at the limit, then app_status: it answers first.
    const Json decodes = page_eval(view, settle + R"(
      const first = settle('first', quorin.invoke('plugin:image|from_path', {path: limit}));
      const second = settle('second', quorin.invoke('plugin:image|from_path', {path: limit}));
      const status = await settle('status', quorin.invoke('app_status'));
      const made = [await first, await second];
      // 512 MiB are held now: one more image of any size is refused, until one is closed.
      const third = await settle('third', quorin.invoke('plugin:image|new',
                                                        {rgba: [1, 2, 3, 4], width: 1, height: 1}));
      const too_large = await settle('too large', quorin.invoke('plugin:image|rgba',
                                                                {rid: made[0].ok}));
      await quorin.invoke('plugin:resources|close', {rid: made[0].ok});
      const after_close = await settle('after close', quorin.invoke('plugin:image|new',
                                                        {rgba: [1, 2, 3, 4], width: 1, height: 1}));
      await quorin.invoke('plugin:resources|close', {rid: made[1].ok});
      await quorin.invoke('plugin:resources|close', {rid: after_close.ok});
      return JSON.stringify({order, status: typeof status.ok, made, third, too_large,
                             after_close: typeof after_close.ok});)",
                                   120000);
    ASSERT_EQ(decodes["order"][0], "status") << decodes.dump();
    EXPECT_EQ(decodes["status"], "object");
    EXPECT_TRUE(decodes["made"][0].contains("ok")) << decodes.dump();
    EXPECT_TRUE(decodes["made"][1].contains("ok")) << decodes.dump();
    EXPECT_EQ(decodes["third"]["err"],
              "Could not keep the image: the page's open images would take more than 536870912 "
              "bytes (512 MiB) of pixels; close the images it no longer needs with "
              "plugin:resources|close.");
    EXPECT_EQ(decodes["too_large"]["err"],
              "The image is too large for rgba: its 8192 x 8192 pixels take 268435456 bytes, and "
              "one answer carries at most 16777216 bytes (16 MiB).");
    EXPECT_EQ(decodes["after_close"], "number");

    // rgba at its bound twice, then app_status: it answers first, and rgba answers every byte.
    const Json answers = page_eval(view, settle + R"(
      const rid = await quorin.invoke('plugin:image|from_path', {path: rgba});
      const pixels = settle('rgba', quorin.invoke('plugin:image|rgba', {rid}));
      const again = settle('rgba again', quorin.invoke('plugin:image|rgba', {rid}));
      await settle('status', quorin.invoke('app_status'));
      const answer = await pixels;
      await again;
      await quorin.invoke('plugin:resources|close', {rid});
      return JSON.stringify({order, length: answer.ok && answer.ok.length,
                             first: answer.ok && answer.ok.slice(0, 4)});)",
                                   120000);
    EXPECT_EQ(answers, Json::parse(R"({"order":["status","rgba","rgba again"],"length":16777216,
                                       "first":[0,0,0,255]})"));

    // image|new wider or higher than 16384 pixels is told so; wrong-typed values, nested ones
    // too, are argument errors.
    const Json refusals = page_eval(view, settle + R"(
      const calls = [
        ['plugin:image|new', {rgba: [0, 0, 0, 0], width: 16385, height: 1}],
        ['plugin:image|new', {rgba: [0, 0, 0, 0], width: 1, height: 20000}],
        ['plugin:image|new', {rgba: [0, 0, 0], width: 1, height: 1}],
        ['plugin:image|new', {rgba: [0, 0, 'x', 0], width: 1, height: 1}],
        ['plugin:image|new', {rgba: [0, 0, 256, 0], width: 1, height: 1}],
        ['plugin:image|new', {rgba: {a: 1}, width: 1, height: 1}],
        ['plugin:image|new', {rgba: [0, 0, 0, 0], width: 'wide', height: 1}],
        ['plugin:image|from_bytes', {bytes: [null]}],
        ['plugin:image|from_path', {path: ['a']}],
        ['plugin:image|rgba', {rid: -1}],
        ['plugin:image|size', {rid: {}}],
        ['plugin:resources|close', {rid: 'x'}],
      ];
      const out = [];
      for (const [name, args] of calls) out.push((await settle(name, quorin.invoke(name, args))).err);
      out.push(await quorin.invoke('plugin:app|name'));
      return JSON.stringify(out);)");
    const Json expected = {
        "The image may be at most 16384 pixels wide and 16384 pixels high.",
        "The image may be at most 16384 pixels wide and 16384 pixels high.",
        "The image needs a width and height and exactly width * height * 4 bytes of RGBA.",
        "invalid args `rgba` for command `plugin:image|new`: invalid type: string \"x\", "
        "expected u8",
        "invalid args `rgba` for command `plugin:image|new`: invalid value: integer `256`, "
        "expected u8",
        "invalid args `rgba` for command `plugin:image|new`: invalid type: map, expected a "
        "sequence of bytes",
        "invalid args `width` for command `plugin:image|new`: invalid type: string \"wide\", "
        "expected u32",
        "invalid args `bytes` for command `plugin:image|from_bytes`: invalid type: null, "
        "expected u8",
        "invalid args `path` for command `plugin:image|from_path`: invalid type: sequence, "
        "expected a string",
        "invalid args `rid` for command `plugin:image|rgba`: invalid value: integer `-1`, "
        "expected u32",
        "invalid args `rid` for command `plugin:image|size`: invalid type: map, expected u32",
        "invalid args `rid` for command `plugin:resources|close`: invalid type: string \"x\", "
        "expected u32",
        "Quorin",
    };
    EXPECT_EQ(refusals, expected) << refusals.dump(1);
  });
}

}  // namespace
}  // namespace quorin::desktop
