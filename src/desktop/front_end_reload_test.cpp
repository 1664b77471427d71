// The front end comes back into the window when its web process dies and when it leaves for a
// document of no origin of ours, in a real web view (scripts/test-session.sh): answers for the
// dead document are dropped, the new page is answered, and a page whose process ends as soon
// as it loads is loaded again only a few times in the reload window.
#include "gtk_shell/front_end_reload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <vector>

#include "asset_scheme/asset_scope.h"
#include "core/forwarding_env.h"
#include "desktop/desktop_test_support.h"
#include "gtk_shell/byte_answers.h"
#include "gtk_shell/call_road.h"

namespace quorin::desktop {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test_support::js_text;
using test_support::page_eval;
using test_support::run_shell;
using test_support::test_options;
using test_support::TestSite;
using test_support::wait_for;
using test_support::write_png;

// The page notes the id of every answer event of its document, from its first script on.
constexpr char kIndex[] = R"(<!doctype html><html><body><h1>front end</h1>
<script src="/page.js"></script></body></html>)";
constexpr char kPageScript[] = R"(
window.answerIds = [];
document.addEventListener('quorin:answer', (event) => window.answerIds.push(JSON.parse(event.detail).id));
window.loadImage = (src) => new Promise((resolve) => {
  const image = new Image();
  image.onload = () => resolve('loaded ' + image.naturalWidth);
  image.onerror = () => resolve('refused');
  image.src = src;
});
)";

std::map<std::string, std::string> app_files() {
  return {{"/index.html", kIndex}, {"/page.js", kPageScript}};
}

// What the view went through: the pages it committed, the loads it finished, the web processes
// that ended and when the last one did.
struct ViewLife {
  explicit ViewLife(WebKitWebView* view) : view(view) {
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                       auto* life = static_cast<ViewLife*>(data);
                       if (event == WEBKIT_LOAD_COMMITTED)
                         life->committed.emplace_back(webkit_web_view_get_uri(view));
                       if (event == WEBKIT_LOAD_FINISHED) {
                         ++life->finished;
                         life->finished_at.push_back(Clock::now());
                       }
                     }),
                     this);
    g_signal_connect(
        view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
          auto* life = static_cast<ViewLife*>(data);
          ++life->ended;
          life->ended_at = Clock::now();
          life->sent_at_end = byte_answers_sent();
          life->started_at_end = calls_started();
        }),
        this);
  }
  ~ViewLife() { g_signal_handlers_disconnect_by_data(view, this); }

  WebKitWebView* view;
  std::vector<std::string> committed;
  int finished = 0;
  std::vector<Clock::time_point> finished_at;
  int ended = 0;
  Clock::time_point ended_at;
  uint64_t sent_at_end = 0;
  uint64_t started_at_end = 0;
};

// kill -9 of every web process of the view; answers whether there was one.
bool kill_web_process() {
  const auto web = test_support::web_processes();
  for (const int pid : web) kill(pid, SIGKILL);
  return !web.empty();
}

// kill -9 while 300 answers of about 1 MB are asked and 400 asset loads are under way: the front
// end loads again in a new web process, the dead page's calls that waited are dropped before they
// run, nothing meant for the dead document reaches the new one, and the new page gets its
// answers (as bytes too) and its images.
TEST(FrontEndReload, AKilledWebProcessGetsTheFrontEndBackAndTheNewPageIsAnswered) {
  REQUIRE_OWN_PROCESS();
  const fs::path picture = fs::path(g_get_home_dir()) / "Pictures" / "shown.png";
  fs::create_directories(picture.parent_path());
  write_png(picture, 600);
  TestSite site(app_files());
  const std::string page_url = site.origin() + "/";
  run_shell(test_options(site.origin()), [&](const AppHandle&, WebKitWebView* view) {
    ViewLife life(view);
    const auto before = test_support::web_processes();
    ASSERT_EQ(before.size(), 1u);
    const std::string image = js_text(asset_url_for_path(picture.string()));
    page_eval(view, R"(
      // Small calls with large answers: the pixels of a 256 x 256 image (about 1 MB of text).
      const rgba = Array.from({length: 256 * 256 * 4}, (_, i) => i % 256);
      const rid = await quorin.invoke('plugin:image|new', {rgba, width: 256, height: 256});
      for (let i = 0; i < 300; i++) quorin.invoke('plugin:image|rgba', {rid});
      for (let i = 0; i < 400; i++) loadImage()" +
                        image + R"( + '?' + i);
      // Busy until it is killed, so that the answers and the calls wait.
      setTimeout(() => { for (;;) {} }, 0);
      return 'null';)");
    ASSERT_TRUE(wait_for([] { return calls_waiting_to_run() > 0; }, 60000));
    ASSERT_TRUE(kill_web_process());

    ASSERT_TRUE(wait_for([&] { return life.ended == 1 && life.finished == 1; }, 60000));
    const auto reloaded = std::chrono::duration<double>(Clock::now() - life.ended_at).count();
    std::cout << "the front end loaded again " << reloaded << " s after its web process ended\n";
    EXPECT_EQ(life.committed, std::vector<std::string>{page_url});
    const auto after = test_support::web_processes();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0], before[0]);
    EXPECT_EQ(calls_waiting_to_run(), 0u);
    EXPECT_EQ(answers_waiting_to_go(), 0u);

    const Json fresh = page_eval(view,
                                 R"(
      const status = await quorin.invoke('app_status');
      const big = '/b'.repeat(512 * 1024);
      const large = (await quorin.invoke('plugin:path|normalize', {path: big})) === big;
      const images = await Promise.all(Array.from({length: 20}, (_, i) => loadImage()" +
                                     image + R"( + '?new' + i)));
      return JSON.stringify({name: status.name, sqlite: status.sqlite_configured, large,
                             images: images.every((r) => r === 'loaded 600'), ids: answerIds});)",
                                 60000);
    EXPECT_EQ(
        fresh,
        Json::parse(R"({"name":"Quorin","sqlite":true,"large":true,"images":true,"ids":[1,2]})"));
    // The new page's large answer, and none of the dead one's; its two calls alone ran.
    EXPECT_EQ(byte_answers_sent() - life.sent_at_end, 1u);
    EXPECT_EQ(calls_started() - life.started_at_end, 2u);
  });
}

// The shell's clock, which stands still until the test moves it on: the window of the reloads
// passes when the test says so.
class SteppedEnv final : public ForwardingEnv {
 public:
  Clock::time_point now() const override { return start_ + ahead_.load(); }
  void step(Clock::duration by) { ahead_ = ahead_.load() + by; }

 private:
  const Clock::time_point start_ = ForwardingEnv::now();
  std::atomic<Clock::duration> ahead_{Clock::duration::zero()};
};

// A page whose web process ends as soon as it has loaded: three loads at once; the fourth waits
// while the shell's clock stays within the window after the first, and comes once it is past.
TEST(FrontEndReload, APageWhoseProcessKeepsEndingIsLoadedAgainAtMostThreeTimesInTheWindow) {
  REQUIRE_OWN_PROCESS();
  TestSite site(app_files());
  auto env = std::make_shared<SteppedEnv>();
  DesktopOptions options = test_options(site.origin());
  options.env = env;
  run_shell(std::move(options), [&](const AppHandle&, WebKitWebView* view) {
    ViewLife life(view);
    for (int round = 1; round <= 3; ++round) {
      ASSERT_TRUE(kill_web_process());
      ASSERT_TRUE(wait_for([&] { return life.finished == round; }, 60000)) << "round " << round;
    }
    ASSERT_TRUE(kill_web_process());
    ASSERT_TRUE(wait_for([&] { return life.ended == 4; }, 60000));
    // The three came at one time of the shell's clock. A millisecond before the window has passed
    // since then: no load, however long the real time.
    env->step(FrontEndReload::kReloadWindow - std::chrono::milliseconds(1));
    EXPECT_FALSE(wait_for([&] { return webkit_web_view_is_loading(view) || life.finished == 4; },
                          3 * static_cast<int>(FrontEndReload::kDueCheck.count())));
    env->step(std::chrono::milliseconds(1));
    ASSERT_TRUE(wait_for([&] { return life.finished == 4; }, 60000));
    EXPECT_EQ(page_eval(view, "return JSON.stringify(await quorin.invoke('plugin:app|name'));"),
              "Quorin");
  });
}

// A page that sends its main frame to about:blank has no bridge there: the front end comes back.
TEST(FrontEndReload, APageThatLeavesForAboutBlankGetsTheFrontEndBack) {
  REQUIRE_OWN_PROCESS();
  TestSite site(app_files());
  const std::string page_url = site.origin() + "/";
  run_shell(test_options(site.origin()), [&](const AppHandle&, WebKitWebView* view) {
    ViewLife life(view);
    page_eval(view, "setTimeout(() => { location.href = 'about:blank'; }, 0); return 'null';");
    ASSERT_TRUE(wait_for([&] { return life.committed.size() == 2 && life.finished >= 1; }, 60000));
    EXPECT_EQ(life.committed, (std::vector<std::string>{"about:blank", page_url}));
    ASSERT_TRUE(wait_for([&] { return !webkit_web_view_is_loading(view); }, 60000));
    EXPECT_STREQ(webkit_web_view_get_uri(view), page_url.c_str());
    const uint64_t sent = byte_answers_sent();
    const Json fresh = page_eval(view, R"(
      const status = await quorin.invoke('app_status');
      const big = '/b'.repeat(512 * 1024);
      const large = (await quorin.invoke('plugin:path|normalize', {path: big})) === big;
      return JSON.stringify({name: status.name, large});)");
    EXPECT_EQ(fresh, Json::parse(R"({"name":"Quorin","large":true})"));
    EXPECT_EQ(byte_answers_sent() - sent, 1u);
  });
}

}  // namespace
}  // namespace quorin::desktop
