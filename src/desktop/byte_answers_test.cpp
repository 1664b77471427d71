// Large answers travel to the page as bytes through the web extension, in a real web view
// (scripts/test-session.sh): the same values as text answers, only to the main frame's bridge of
// the document that asked, and text answers wherever the extension cannot load.
#include "gtk_shell/byte_answers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "desktop/desktop_test_support.h"
#include "gtk_shell/call_road.h"

namespace quorin::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::page_eval;
using test_support::run_shell;
using test_support::test_options;
using test_support::TestSite;
using test_support::wait_for;

// The page notes the id of every answer event of its document, from its first script on.
constexpr char kIndex[] = R"(<!doctype html><html><body><h1>answers</h1>
<script src="/page.js"></script></body></html>)";
constexpr char kPageScript[] = R"(
window.answerIds = [];
document.addEventListener('quorin:answer', (event) => window.answerIds.push(JSON.parse(event.detail).id));
window.frameReports = [];
window.addEventListener('message', (event) => window.frameReports.push(event.data));
)";
// A frame of another origin that watches its own document for answers while the main frame
// takes large ones.
constexpr char kFrame[] =
    R"(<!doctype html><html><body><script src="/frame.js"></script></body></html>)";
constexpr char kFrameScript[] = R"(
let answers = 0;
document.addEventListener('quorin:answer', () => answers++);
setTimeout(() => window.parent.postMessage(JSON.stringify({answers}), '*'), 3000);
)";

std::map<std::string, std::string> app_files() {
  return {{"/index.html", kIndex}, {"/page.js", kPageScript}};
}

// Texts the page compares with what comes back: plain, multi-byte UTF-8 (split across any
// boundary) and JSON escapes, each of about `size` characters.
constexpr char kLargeAnswers[] = R"(
  const sized = (unit, size) => unit.repeat(Math.ceil(size / unit.length));
  const texts = [sized('/a', 64 * 1024), sized('/ä€😀"\\\n', 1024 * 1024), sized('/w', 4 * 1024 * 1024)];
  const results = [];
  for (const text of texts) results.push((await quorin.invoke('plugin:path|normalize', {path: text})) === text);
  // A large structured answer: every byte of a 256 x 256 image, and a large rejection.
  const rgba = Array.from({length: 256 * 256 * 4}, (_, i) => (i * 7) % 256);
  const rid = await quorin.invoke('plugin:image|new', {rgba, width: 256, height: 256});
  const back = await quorin.invoke('plugin:image|rgba', {rid});
  results.push(back.length === rgba.length && back.every((v, i) => v === rgba[i]));
  const missing = '/nowhere/' + 'x'.repeat(100 * 1024);
  const error = await quorin.invoke('plugin:image|from_path', {path: missing}).then(() => '', (e) => e);
  results.push(error === 'Asset ' + missing + ' is outside the allowed scope.');
  results.push(await quorin.invoke('plugin:app|name'));
)";

TEST(ByteAnswers, LargeAnswersResolveWithTheSameValuesAsText) {
  REQUIRE_OWN_PROCESS();
  TestSite site(app_files());
  run_shell(test_options(site.origin()), [](const AppHandle&, WebKitWebView* view) {
    const uint64_t before = byte_answers_sent();
    const Json result =
        page_eval(view, std::string(kLargeAnswers) + "return JSON.stringify(results);", 120000);
    EXPECT_EQ(result, Json::parse(R"([true, true, true, true, true, "Quorin"])"));
    // The five large ones went as bytes, the small ones (the image's id, the name) as text.
    EXPECT_EQ(byte_answers_sent() - before, 5u);
  });
}

// Bytes reach the main frame's bridge only, and only for a call of its own document: answers
// still on their way when the page navigates are dropped, and the next document's calls (whose
// ids start at 1 again) get their own answers.
TEST(ByteAnswers, OnlyTheMainFramesDocumentThatAskedGetsTheBytes) {
  REQUIRE_OWN_PROCESS();
  TestSite foreign(
      std::map<std::string, std::string>{{"/index.html", kFrame}, {"/frame.js", kFrameScript}});
  TestSite site(app_files());
  DesktopOptions options = test_options(site.origin());
  options.config.csp += "; frame-src " + foreign.origin();
  run_shell(std::move(options), [&](const AppHandle&, WebKitWebView* view) {
    std::string frame_url;
    append_json_string(frame_url, foreign.origin() + "/");
    const Json framed = page_eval(view, R"(
      const frame = document.createElement('iframe');
      frame.src = )" + frame_url + R"(;
      document.body.appendChild(frame);
      await new Promise((r) => frame.onload = r);
      const big = '/f'.repeat(512 * 1024);
      let same = 0;
      for (let i = 0; i < 20; i++) if ((await quorin.invoke('plugin:path|normalize', {path: big})) === big) same++;
      for (let i = 0; i < 100 && frameReports.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
      return JSON.stringify({same, frame: JSON.parse(frameReports[0] || 'null')});)",
                                  60000);
    EXPECT_EQ(framed, Json::parse(R"({"same":20,"frame":{"answers":0}})"));

    int loads = 0;
    const gulong handler = g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
          if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
        }),
        &loads);
    const uint64_t before = byte_answers_sent();
    for (int round = 1; round <= 5; ++round) {
      page_eval(view, R"(
        const big = '/n'.repeat(2 * 1024 * 1024);
        for (let i = 0; i < 3; i++) quorin.invoke('plugin:path|normalize', {path: big});
        location.reload();
        return 'null';)");
      ASSERT_TRUE(wait_for([&] { return loads == round; }));
      // Bytes no call of this document asked for, as a late answer of the last one would be.
      ByteAnswers().send(view, (uint64_t{1} << 40) + round, R"({"id":1,)", R"("ok":"stale"})");
      const Json fresh = page_eval(view, R"(
        await new Promise((r) => setTimeout(r, 300));
        const stray = answerIds.slice();
        const small = await quorin.invoke('plugin:path|normalize', {path: '/s'});
        const big = '/b'.repeat(1024 * 1024);
        const large = (await quorin.invoke('plugin:path|normalize', {path: big})) === big;
        return JSON.stringify({stray, small, large, ids: answerIds});)");
      EXPECT_EQ(fresh, Json::parse(R"({"stray":[],"small":"/s","large":true,"ids":[1,2]})"))
          << "round " << round;
    }
    g_signal_handler_disconnect(view, handler);
    EXPECT_GE(byte_answers_sent() - before, 5u);
  });
}

// A page that asks for many large answers and is busy while they come: with the open-files limit
// of a desktop session (1,024, which the web process inherits) its web process holds at most
// kMaxByteAnswersHeld answers' descriptors at once, lives on, and gets every answer, large ones
// as bytes, in the order of the calls (small ones among them too). The program holds no more
// than the relay posts at once.
TEST(ByteAnswers, ABusyPageHoldsABoundedNumberOfAnswersAndGetsThemAllInOrder) {
  REQUIRE_OWN_PROCESS();
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = std::min<rlim_t>(1024, files.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);

  // Every fifth call has a small answer.
  constexpr int kCalls = 2000;
  constexpr int kLarge = kCalls - kCalls / 5;
  // The page stays busy until the shell can do no more for it: every call the relay has posted
  // (the image's, then as many as it posts at once) has run, and the web process holds as many
  // answers as bytes as it may.
  std::atomic<uint64_t> before{0};
  std::atomic<uint64_t> started_before{0};
  const uint64_t posted = std::min<uint64_t>(kCalls, call_road_bounds().calls_posted);
  TestSite site(app_files());
  site.serve_made("/stuck", [&] {
    const bool all_ran = calls_started() - started_before == 1 + posted;
    const bool held = byte_answers_sent() - before >= kMaxByteAnswersHeld;
    return all_ran && held ? "1" : "0";
  });
  run_shell(test_options(site.origin()), [&](const AppHandle&, WebKitWebView* view) {
    bool ended = false;
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                    gpointer data) { *static_cast<bool*>(data) = true; }),
                     &ended);
    const auto web = test_support::web_processes();
    ASSERT_EQ(web.size(), 1u);
    std::ifstream limits("/proc/" + std::to_string(web[0]) + "/limits");
    const std::string text((std::istreambuf_iterator<char>(limits)), {});
    ASSERT_NE(text.find("Max open files            1024 "), std::string::npos) << text;

    struct Peaks {
      int pid;
      long memfds = 0, descriptors = 0;
    } peaks{web[0]};
    const guint sampler = g_timeout_add(
        2,
        +[](gpointer data) -> gboolean {
          auto* peaks = static_cast<Peaks*>(data);
          const auto [all, memfds] = test_support::open_descriptors(peaks->pid, "quorin-answer");
          peaks->memfds = std::max(peaks->memfds, memfds);
          peaks->descriptors = std::max(peaks->descriptors, all);
          return G_SOURCE_CONTINUE;
        },
        &peaks);
    before = byte_answers_sent();
    started_before = calls_started();
    const Json result = page_eval(view,
                                  fmt::format(R"(
      // Small calls with large answers: the pixels of a 64 x 64 image (about 60 KB of text).
      const rgba = Array.from({{length: 64 * 64 * 4}}, (_, i) => (i * 7) % 256);
      const rid = await quorin.invoke('plugin:image|new', {{rgba, width: 64, height: 64}});
      const same = (a, b) => a.length === b.length && a.every((v, at) => v === b[at]);
      const order = [];
      const calls = Array.from({{length: {}}}, (_, i) => {{
        const small = i % 5 === 4;
        const call = small ? quorin.invoke('plugin:path|normalize', {{path: '/s' + i}})
                           : quorin.invoke('plugin:image|rgba', {{rid}});
        return call.then((answer) => {{
          order.push(i);
          return small ? answer === '/s' + i : same(answer, rgba);
        }});
      }});
      const stuck = () => {{
        const request = new XMLHttpRequest();
        request.open('GET', '/stuck', false);
        request.send();
        return request.responseText === '1';
      }};
      while (!stuck()) {{}}
      const right = await Promise.all(calls);
      return JSON.stringify({{count: right.length, same: right.every((r) => r),
                             inOrder: order.every((i, at) => i === at)}});)",
                                              kCalls),
                                  180000);
    g_source_remove(sampler);
    EXPECT_EQ(result,
              Json::parse(fmt::format(R"({{"count":{},"same":true,"inOrder":true}})", kCalls)));
    EXPECT_FALSE(ended);
    EXPECT_EQ(byte_answers_sent() - before, static_cast<uint64_t>(kLarge));
    EXPECT_GT(peaks.memfds, 0);
    EXPECT_LE(peaks.memfds, static_cast<long>(kMaxByteAnswersHeld));
    std::cout << "web process: at most " << peaks.memfds << " answers' memfds and "
              << peaks.descriptors << " descriptors open at once\n";
    EXPECT_EQ(page_eval(view, "return JSON.stringify(await quorin.invoke('plugin:app|name'));"),
              "Quorin");
  });
}

// Where the extension cannot load (no such file, or a file that is no library), one line says
// so and every answer still arrives, as text.
class ByteAnswersFallback : public testing::TestWithParam<bool> {};

TEST_P(ByteAnswersFallback, AnswersArriveAsTextAfterOneLineOnStandardError) {
  REQUIRE_OWN_PROCESS();
  const bool broken_file = GetParam();
  const fs::path folder = fs::path(g_get_home_dir()) / "no-extension";
  fs::create_directories(folder);
  if (broken_file) std::ofstream(folder / "libquorin_web_extension.so") << "not a library";
  const fs::path err_file = fs::path(g_get_home_dir()) / "stderr.txt";
  fflush(stderr);
  const int saved = dup(2);
  const int file = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, 2);
  close(file);

  TestSite site(app_files());
  DesktopOptions options = test_options(site.origin());
  options.web_extension_folder = folder.string();
  Json result;
  run_shell(std::move(options), [&](const AppHandle&, WebKitWebView* view) {
    result =
        page_eval(view, std::string(kLargeAnswers) + "return JSON.stringify(results);", 120000);
  });
  fflush(stderr);
  dup2(saved, 2);
  close(saved);

  EXPECT_EQ(result, Json::parse(R"([true, true, true, true, true, "Quorin"])"));
  EXPECT_EQ(byte_answers_sent(), 0u);
  std::ifstream in(err_file);
  const std::string err((std::istreambuf_iterator<char>(in)), {});
  const std::string why = broken_file ? "the web process did not load it"
                                      : folder.string() + " holds no libquorin_web_extension.so";
  const std::string line =
      "Answers reach the page as text: the web extension cannot load (" + why + ").\n";
  const auto at = err.find(line);
  EXPECT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find("Answers reach the page as text", at + 1), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(MissingOrBroken, ByteAnswersFallback, testing::Bool(),
                         [](const auto& info) { return info.param ? "BrokenFile" : "NoFile"; });

}  // namespace
}  // namespace quorin::desktop
