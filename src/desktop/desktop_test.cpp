// The desktop shell in a real WebKitGTK web view under Xvfb (scripts/test-session.sh), driven by
// test pages served from 127.0.0.1 as the development server.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "asset_scheme/asset_scope.h"
#include "asset_scheme/asset_stream.h"
#include "core/image_limits.h"
#include "desktop/desktop_test_support.h"
#include "gtk_shell/main_window.h"
#include "gtk_shell/page_events.h"
#include "lib/deep_link_facility.h"
#include "shell_commands/shell_process.h"
#include "sqlite/file_facts.h"
#include "sqlite/quorin_database.h"
#include "support/temp_dir.h"
#include "updater/testing/release_kit.h"
#include "updater/testing/update_server.h"
#include "updater/update_feed.h"
#include "updater/updater.h"

namespace quorin::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::js_text;
using test_support::load_and_wait;
using test_support::page_eval;
using test_support::run_shell;
using test_support::test_options;
using test_support::TestSite;
using test_support::wait_for;
using test_support::write_png;

// The body's green (#2a6) is what the drawn-window test counts in its screenshot and what the
// policy test reads back as rgb(34, 170, 102). The page's script is loaded from its own file
// because the policy refuses inline script.
constexpr char kIndex[] = R"(<!doctype html><html><head><title>test page</title>
<style>body { background: #2a6; } h1 { font-size: 64px; color: #fff; }</style></head>
<body><h1>Quorin shell test</h1><script src="/page.js"></script></body></html>)";

// loadImage always resolves and never rejects, so a refused image gives the text 'refused' and a
// loaded one gives 'loaded ' plus its natural width. The asset tests write PNGs whose width is the
// number they expect: write_png(path, 7) is seen as 'loaded 7'. frameReports collects whatever a
// frame posts to this window, and the frame test reads its first entry.
constexpr char kPageScript[] = R"(
window.loadImage = (src) => new Promise((resolve) => {
  const image = new Image();
  image.onload = () => resolve('loaded ' + image.naturalWidth);
  image.onerror = () => resolve('refused');
  image.src = src;
});
window.frameReports = [];
window.addEventListener('message', (event) => window.frameReports.push(event.data));
)";

// The page of the other origin (same host, another port), in a frame or in the main frame.
// Its script is a file of its own: the policy allows no inline script.
constexpr char kForeignPage[] =
    R"(<!doctype html><html><body><script src="/frame.js"></script></body></html>)";
// Records what the page of the other origin can see of the bridge. Reading the parent's quorin
// from another origin throws, which is reported as 'blocked'. It sends an app_status call the way
// the bridge's page side does, as a quorin:call event, and after 300 ms it notes whether any
// quorin:answer came back. The report is posted to the parent for the frame case and kept on
// window.foreignReport for the main-frame case.
constexpr char kForeignScript[] = R"(
const report = {
  quorin: typeof window.quorin,
  webkit: typeof window.webkit,
  relay: typeof globalThis.__quorinRelay,
};
try { report.parentQuorin = typeof window.parent.quorin; } catch (e) { report.parentQuorin = 'blocked'; }
let answered = false;
document.addEventListener('quorin:answer', () => { answered = true; });
document.dispatchEvent(new CustomEvent('quorin:call', {detail: JSON.stringify({id: 1, cmd: 'app_status', args: {}})}));
setTimeout(() => { report.answered = answered; window.parent.postMessage(JSON.stringify(report), '*'); }, 300);
window.foreignReport = report;
)";

// The two files the shell's page loads. Tests that need more files copy this map and add to it.
std::map<std::string, std::string> app_files() {
  return {{"/index.html", kIndex}, {"/page.js", kPageScript}};
}

// settle turns a resolved call into {ok} and a rejected one into {err}, so each outcome can be
// compared as JSON. An unknown name never reaches a command: dispatch_call answers at once when
// find_command_entry finds no entry.
TEST(DesktopShell, BridgeAnswersLibraryAndTaskCommandsAndRejectsErrors) {
  REQUIRE_OWN_PROCESS();
  TestSite site(app_files());
  run_shell(test_options(site.origin()), [](const AppHandle&, WebKitWebView* view) {
    const Json result = page_eval(view, R"(
      const settle = (p) => p.then((ok) => ({ok}), (err) => ({err}));
      return JSON.stringify({
        list: await settle(quorin.invoke('list_memory_objects', {limit: 5})),
        task: await settle(quorin.invoke('quorin_ai_status')),
        badArgs: await settle(quorin.invoke('get_memory_object', {})),
        unknown: await settle(quorin.invoke('no_such_command')),
        watcher: await settle(quorin.invoke('watcher_status')),
        frozen: Object.isFrozen(window.quorin),
      });)");
    // A fresh database holds no memory objects, so a listing with limit 5 answers an empty array.
    EXPECT_EQ(result["list"], Json::parse(R"({"ok":[]})"));
    EXPECT_TRUE(result["task"].contains("ok")) << result.dump();
    EXPECT_EQ(result["task"]["ok"]["configured"], false) << result.dump();
    // A missing required key is refused before the command runs; the message names the key and the
    // command and then gives the reader's own explanation.
    EXPECT_EQ(result["badArgs"]["err"],
              "invalid args `memoryObjectId` for command `get_memory_object`: command "
              "get_memory_object missing required key memoryObjectId");
    // This is the text dispatch_call sends through command_not_found_message when the command
    // table has no entry.
    EXPECT_EQ(result["unknown"]["err"], "Command no_such_command not found");
    EXPECT_EQ(result["watcher"]["ok"]["isRunning"], false);
    // The bridge object must be frozen, so the page cannot replace invoke or listen.
    EXPECT_EQ(result["frozen"], true);
  });
}

// Events emitted from a thread other than the main loop's must reach the page complete and in
// emission order, and must stop reaching a listener once it unlistens.
TEST(DesktopShell, EventsFromAWorkerThreadArriveInOrderUntilUnlistened) {
  REQUIRE_OWN_PROCESS();
  TestSite site(app_files());
  run_shell(test_options(site.origin()), [](const AppHandle& app, WebKitWebView* view) {
    page_eval(view, R"(
      window.ticks = [];
      window.stopTicks = await quorin.listen('test-tick', (event) => window.ticks.push(event.payload));
      window.others = 0;
      await quorin.listen('other-event', () => window.others++);
      return 'null';)");
    // 5000 ticks, each carrying its index as n; the order check below passes only if tick i
    // arrived at position i.
    constexpr int kCount = 5000;
    // The handle is captured by value so the worker owns its own copy while it emits.
    std::thread worker([app] {
      for (int i = 0; i < kCount; ++i) app.emit("test-tick", OrderedJson{{"n", i}});
      app.emit("other-event", OrderedJson());
    });
    // After the join every emission has been made, but the page may not have received them yet,
    // hence the polling that follows.
    worker.join();
    Json seen;
    // The page is polled until it has all 5000 ticks and the single other-event; the last seen
    // state is printed when the wait gives up.
    ASSERT_TRUE(wait_for([&] {
      seen = page_eval(view, "return JSON.stringify({count: ticks.length, others});");
      return seen["count"] == kCount && seen["others"] == 1;
    })) << seen.dump();
    const Json order = page_eval(view, "return JSON.stringify(ticks.every((t, i) => t.n === i));");
    EXPECT_EQ(order, true);

    // stopTicks is the unlisten function that listen resolved to. The later tick with n -1 must
    // not arrive, while other-event still does; waiting for others to reach 2 means the later
    // emissions have been handled before the tick count is checked again.
    page_eval(view, "stopTicks(); return 'null';");
    app.emit("test-tick", OrderedJson{{"n", -1}});
    app.emit("other-event", OrderedJson());
    ASSERT_TRUE(wait_for([&] { return page_eval(view, "return JSON.stringify(others);") == 2; }));
    EXPECT_EQ(page_eval(view, "return JSON.stringify(ticks.length);"), kCount);

    // A name outside the allowed characters makes listen reject with the explanation, which the
    // page returns as its result.
    const Json bad = page_eval(view, R"(
      return JSON.stringify(await quorin.listen('bad name!', () => {}).then(() => 'listened', (e) => e));)");
    EXPECT_EQ(bad, "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  });
}

// A command's events are queued for a later turn of the main loop than its answer would go on;
// the page must still see them first.
TEST(DesktopShell, EventsACommandSendsReachThePageBeforeItsAnswer) {
  REQUIRE_OWN_PROCESS();
  // One stored object in the watched folder, which the page renames (the watcher then sees the
  // file's own rename, as in real use).
  const fs::path folder = fs::path(g_get_home_dir()) / "Screenshots";
  // The watched folder lives in the test's home directory, so the file below can be stored as a
  // watched file.
  fs::create_directories(folder);
  std::string id;
  {
    // The database is opened under the same identifier the shell uses, in its own block, so this
    // handle is closed before the shell starts.
    auto database = QuorinDatabase::initialize(PathResolver("com.quorin.desktop"));
    ASSERT_TRUE(database) << database.error();
    ASSERT_TRUE(database->configure_watched_folder(folder.string()));
    const fs::path file = folder / "note.png";
    // The content does not need to be an image: storing the file only needs its metadata.
    std::ofstream(file) << "not really an image";
    auto metadata = read_file_metadata(file);
    ASSERT_TRUE(metadata) << metadata.error();
    auto stored = database->persist_watched_file(file, *metadata);
    // persist_watched_file must succeed and must return a stored record, whose id the page then
    // renames.
    ASSERT_TRUE(stored && *stored);
    id = (*stored)->record.id;
  }
  TestSite site(app_files());
  run_shell(test_options(site.origin()), [&id](const AppHandle&, WebKitWebView* view) {
    // A main loop busy with other work half the time: turns come late, as they do for a page in
    // real use.
    const guint busy = g_timeout_add_full(
        G_PRIORITY_HIGH, 40,
        +[](gpointer) -> gboolean {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr);
    // Each loop turn emits one event to all and one to the window "main", both reaching this
    // page's listener, so after turn i (from 1) seen.length must already be 2i when the second
    // call has answered. Each rename must likewise have delivered its memory-object-updated event
    // carrying the new title before its answer resolves.
    const Json seen_at_answer = page_eval(view, R"(
      window.seen = [];
      await quorin.listen('before-answer', (event) => window.seen.push(event.payload));
      const out = [];
      for (let i = 0; i < 20; i++) {
        await quorin.invoke('plugin:event|emit', {event: 'before-answer', payload: i});
        await quorin.invoke('plugin:event|emit_to', {target: 'main', event: 'before-answer', payload: i});
        out.push(window.seen.length);
      }
      window.renamed = [];
      await quorin.listen('memory-object-updated', (event) => window.renamed.push(event.payload.title));
      for (let i = 0; i < 20; i++) {
        const title = 'Note ' + i;
        await quorin.invoke('rename_memory_object', {memoryObjectId: ')" +
                                                    id + R"(', newTitle: title});
        out.push(window.renamed.includes(title));
      }
      return JSON.stringify(out);)");
    // The busy source is taken out of the main loop once the page's work is done.
    g_source_remove(busy);
    Json expected = Json::array();
    // The expected lengths after each emit turn: 2, 4, up to 40, then twenty trues for the
    // renames.
    for (int i = 1; i <= 20; ++i) expected.push_back(2 * i);
    for (int i = 0; i < 20; ++i) expected.push_back(true);
    EXPECT_EQ(seen_at_answer, expected);
  });
}

// Answers go back to the page as values of the message's own context; values of any other
// context corrupt the page's heap once a few megabytes have gone back.
TEST(DesktopShell, ManyLargeAnswersAndEventsTogetherLeaveTheBridgeAnswering) {
  // Large answers and a stream of events are sent at the same time, and the bridge must still
  // answer correctly afterwards.
  REQUIRE_OWN_PROCESS();
  TestSite site(app_files());
  run_shell(test_options(site.origin()), [](const AppHandle& app, WebKitWebView* view) {
    page_eval(view, R"(
      window.events = 0;
      await quorin.listen('soak-tick', () => window.events++);
      return 'null';)");
    // 5000 events with a 2 ms pause after every 50th, so they keep arriving while the page's calls
    // are answered instead of all at once.
    constexpr int kEvents = 5000;
    std::thread worker([app] {
      for (int i = 0; i < kEvents; ++i) {
        app.emit("soak-tick", OrderedJson{{"n", i}});
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    // plugin:path|normalize leaves these paths as they are, so each answer must equal what was
    // sent: 200 answers of about 30 KiB, then one of 4 MiB. The page gets 120 seconds.
    const Json result = page_eval(view, R"(
      const path = (size) => '/soak/' + 'a'.repeat(size);
      const small = path(30 * 1024);
      let same = 0;
      for (let i = 0; i < 200; i++) {
        if (await quorin.invoke('plugin:path|normalize', {path: small}) === small) same++;
      }
      const large = path(4 * 1024 * 1024);
      const big = await quorin.invoke('plugin:path|normalize', {path: large});
      return JSON.stringify({same, big: big === large});)",
                                  120000);
    // The worker is joined only after the page's calls finished, so events and answers overlapped
    // for the whole run.
    worker.join();
    EXPECT_EQ(result, Json::parse(R"({"same":200,"big":true})"));
    // The page has up to 60 seconds more to count all 5000 events.
    ASSERT_TRUE(wait_for(
        [&] { return page_eval(view, "return JSON.stringify(events);") == kEvents; }, 60000));
    // A last small call shows the bridge still answers after the load.
    EXPECT_EQ(page_eval(view, "return JSON.stringify(await quorin.invoke('plugin:app|name'));"),
              "Quorin");
  });
}

// A call nested deeper than any reader may walk, or longer than the bridge reads, is refused with
// its reason, whether it comes through `invoke` or is posted to the handler itself; nothing of it
// is walked or parsed, and the bridge answers the next call.
TEST(DesktopShell, DeepAndOversizedCallsAreRefusedAndTheBridgeKeepsAnswering) {
  REQUIRE_OWN_PROCESS();
  TestSite site(app_files());
  run_shell(
      test_options(site.origin()), [](const AppHandle&, WebKitWebView* view) {
        // The two refusals the bridge gives: a call nested more than 128 levels deep, and one
        // larger than 64 MiB.
        const std::string too_deep = "The call could not be read: nested deeper than 128 levels.";
        const std::string too_large = "The call could not be read: larger than 64 MiB.";
        // The page's own JSON.stringify gives up at 100,000 levels, so `invoke` sends 40,000 (which
        // used to overflow the main thread's stack) and the call text of 100,000 goes as `invoke`
        // would send it.
        const Json through_invoke = page_eval(view, R"(
      const settle = (p) => p.then((ok) => ({ok}), (err) => ({err}));
      const nest = (levels) => { let v = 1; for (let i = 0; i < levels; i++) v = [v]; return v; };
      const callText = (id, cmd, argsText) => new Promise((resolve) => {
        const answered = (event) => {
          const answer = JSON.parse(event.detail);
          if (answer.id !== id) return;
          document.removeEventListener('quorin:answer', answered);
          resolve(answer);
        };
        document.addEventListener('quorin:answer', answered);
        const text = '{"id":' + id + ',"cmd":' + JSON.stringify(cmd) + ',"args":' + argsText + '}';
        document.dispatchEvent(new CustomEvent('quorin:call', {detail: text}));
      });
      const deepText = '{"event":"deep-event","payload":' + '['.repeat(100000) + ']'.repeat(100000) + '}';
      window.emitted = 0;
      await quorin.listen('deep-event', () => window.emitted++);
      return JSON.stringify({
        command: await settle(quorin.invoke('get_memory_object', {memoryObjectId: 'x', extra: nest(40000)})),
        emit: await settle(quorin.invoke('plugin:event|emit', {event: 'deep-event', payload: nest(40000)})),
        page: await settle(quorin.invoke('plugin:event|emit', {event: 'deep-event', payload: nest(100000)})),
        commandText: await callText(1e9, 'get_memory_object', deepText),
        emitText: await callText(1e9 + 1, 'plugin:event|emit', deepText),
        status: await settle(quorin.invoke('app_status')),
      });)",
                                              120000);
        EXPECT_EQ(through_invoke["command"]["err"], too_deep) << through_invoke.dump();
        EXPECT_EQ(through_invoke["emit"]["err"], too_deep) << through_invoke.dump();
        // A payload of 100,000 levels cannot even be written by the page, so only that some error
        // text came back is checked.
        EXPECT_TRUE(through_invoke["page"]["err"].is_string()) << through_invoke.dump();
        EXPECT_EQ(through_invoke["commandText"]["err"], too_deep) << through_invoke.dump();
        EXPECT_EQ(through_invoke["emitText"]["err"], too_deep) << through_invoke.dump();
        // After all the refused calls, app_status still answers.
        EXPECT_EQ(through_invoke["status"]["ok"]["name"], "Quorin") << through_invoke.dump();

        // The handler itself, as a script in the bridge's world posts to it: text nested 100,000
        // levels (unbalanced, too), and calls one byte under, at and over the bound.
        const std::string limit = std::to_string(kMaxJsonMessageBytes);
        // The posts go straight to the message handler from the bridge's world, not through
        // invoke. call(length) gives text of exactly length bytes: the head is 42 characters and
        // the closing '"}}' is 3, so the padding is length - 45 spaces; for a length of 100 that
        // is 55 spaces. The text that never closes its brackets is refused as too deep as well.
        const Json posted = page_eval(view, R"(
      const post = (text) => webkit.messageHandlers.quorin.postMessage(text).then(
        (answer) => ({ok: JSON.parse(answer).ok !== undefined}), (error) => ({err: error.message}));
      const call = (length) => {
        const head = '{"id":1,"cmd":"app_status","args":{"pad":"';
        return head + ' '.repeat(length - head.length - 3) + '"}}';
      };
      const deep = '['.repeat(100000);
      return JSON.stringify({
        deep: await post('{"id":1,"cmd":"app_status","args":' + deep + ']'.repeat(100000) + '}'),
        unbalanced: await post('{"id":1,"cmd":"app_status","args":' + deep),
        atBound: await post(call()" + limit + R"()),
        overBound: await post(call()" + limit + R"( + 1)),
        after: await post('{"id":1,"cmd":"app_status"}'),
      });)",
                                      120000, kBridgeWorld);
        EXPECT_EQ(posted["deep"]["err"], too_deep) << posted.dump();
        EXPECT_EQ(posted["unbalanced"]["err"], too_deep) << posted.dump();
        // A call of exactly the bound is read and answered; one byte more is refused for its size.
        EXPECT_EQ(posted["atBound"]["ok"], true) << posted.dump();
        EXPECT_EQ(posted["overBound"]["err"], too_large) << posted.dump();
        // After every refusal, a plain call still answers.
        EXPECT_EQ(posted["after"]["ok"], true) << posted.dump();

        // Through `invoke`, a call just over the bound is refused before it leaves the web process.
        const Json large = page_eval(view, R"(
      const settle = (p) => p.then((ok) => ({ok}), (err) => ({err}));
      const pad = ' '.repeat()" + limit + R"();
      return JSON.stringify({
        large: await settle(quorin.invoke('app_status', {pad})),
        status: await settle(quorin.invoke('app_status')),
        emitted,
      });)",
                                     120000);
        EXPECT_EQ(large["large"]["err"], too_large) << large.dump();
        EXPECT_EQ(large["status"]["ok"]["name"], "Quorin") << large.dump();
        // The listener for deep-event never ran: none of the refused emits went out.
        EXPECT_EQ(large["emitted"], 0);
      });
}

// The page here starts listening a while after its load, as a front end does once its code has
// started; what was emitted before (the setup's watcher error, a burst of events) reaches the
// first listener of each name, and only it.
TEST(DesktopShell, EventsEmittedBeforeThePageLoadedReachItsFirstListeners) {
  // A folder is recorded as watched and then removed, so starting the watcher during setup reports
  // that the path is not a folder.
  REQUIRE_OWN_PROCESS();
  const fs::path folder = fs::path(g_get_home_dir()) / "Screenshots gone";
  fs::create_directories(folder);
  {
    // The database handle is closed at the end of this block, before the folder goes and before
    // the shell starts.
    auto database = QuorinDatabase::initialize(PathResolver("com.quorin.desktop"));
    ASSERT_TRUE(database) << database.error();
    ASSERT_TRUE(database->configure_watched_folder(folder.string()));
  }
  fs::remove(folder);

  // The page waits 1.5 seconds before listening. Two listeners of folder-watcher-error are added
  // in turn, so only the first may get what was kept from before.
  constexpr char kLateListener[] = R"(
window.errors = []; window.again = []; window.ticks = [];
setTimeout(async () => {
  await quorin.listen('folder-watcher-error', (event) => window.errors.push(event.payload));
  await quorin.listen('folder-watcher-error', (event) => window.again.push(event.payload));
  await quorin.listen('early-tick', (event) => window.ticks.push(event.payload));
  window.listening = true;
}, 1500);
)";
  TestSite site({{"/index.html", kIndex}, {"/page.js", kLateListener}});
  DesktopOptions options = test_options(site.origin());
  // on_ready runs once setup has succeeded, while the page has not yet started listening, so all
  // 300 ticks are emitted before any listener exists.
  constexpr int kTicks = 300;
  options.on_ready = [](const AppHandle& app) {
    for (int i = 0; i < kTicks; ++i) app.emit("early-tick", OrderedJson(i));
  };
  run_shell(std::move(options), [&](const AppHandle& app, WebKitWebView* view) {
    ASSERT_TRUE(wait_for([&] {
      return page_eval(view, "return JSON.stringify(window.listening === true);") == true;
    }));
    // Gives queued deliveries 300 ms to reach the page, with a predicate that never holds.
    wait_for([] { return false; }, 300);
    const Json seen = page_eval(view, "return JSON.stringify({errors, again, ticks});");
    // The watcher's error from setup reaches the first listener of its name, and the second
    // listener gets nothing of it.
    EXPECT_EQ(seen["errors"], Json::array({folder.string() + " is not a folder."}));
    EXPECT_EQ(seen["again"], Json::array());
    // The newest of a name are kept, in order.
    Json newest = Json::array();
    // Only the last kKeptPerName ticks were kept, so the expected list runs from kTicks -
    // kKeptPerName up to 299, in order.
    for (int i = kTicks - static_cast<int>(PageEvents::kKeptPerName); i < kTicks; ++i)
      newest.push_back(i);
    EXPECT_EQ(seen["ticks"], newest);

    // Once listened for, events of the name go to every listener as they come.
    app.emit("folder-watcher-error", OrderedJson("later"));
    ASSERT_TRUE(
        wait_for([&] { return page_eval(view, "return JSON.stringify(again.length);") == 1; }));
    EXPECT_EQ(page_eval(view, "return JSON.stringify(errors);"),
              Json::array({folder.string() + " is not a folder.", "later"}));
    // The database still names the folder; the watcher does not run.
    const Json status =
        page_eval(view, "return JSON.stringify(await quorin.invoke('watcher_status'));");
    // The watcher is not running, although the database still names the folder.
    EXPECT_EQ(status["isRunning"], false) << status.dump();
  });
}

// A submenu appended to itself is refused with the resource id in the message; get with an id the
// menu does not hold, and popup, both answer null.
TEST(DesktopShell, APageCannotPutAMenuIntoItself) {
  REQUIRE_OWN_PROCESS();
  TestSite site(app_files());
  run_shell(test_options(site.origin()), [](const AppHandle&, WebKitWebView* view) {
    const Json result = page_eval(view, R"(
      const settle = (p) => p.then((ok) => ({ok}), (err) => ({err}));
      const menu = await quorin.invoke('plugin:menu|new', {kind: 'Submenu', options: {id: 's', text: 'S'}});
      const self = await settle(quorin.invoke('plugin:menu|append', {rid: menu.rid, items: [menu.rid]}));
      const get = await settle(quorin.invoke('plugin:menu|get', {rid: menu.rid, id: 'x'}));
      const popup = await settle(quorin.invoke('plugin:menu|popup', {rid: menu.rid, at: {x: 10, y: 10}}));
      return JSON.stringify({rid: menu.rid, self, get, popup});)");
    // The same resource id appears twice in the refusal, once as the item and once as the menu it
    // would be put into.
    EXPECT_EQ(result["self"]["err"],
              fmt::format("invalid args `items` for command `menu|append`: menu resource {0} is "
                          "menu resource {0} or holds it",
                          result["rid"].get<uint64_t>()))
        << result.dump();
    EXPECT_EQ(result["get"], Json::parse(R"({"ok":null})"));
    EXPECT_EQ(result["popup"], Json::parse(R"({"ok":null})"));
  });
}

// The window's size, position, title, icon, minimum size and painted pixels.
TEST(DesktopShell, WindowHasItsConfiguredSizeMinimumTitleAndIsDrawn) {
  REQUIRE_OWN_PROCESS();
  TestSite site(app_files());
  run_shell(test_options(site.origin()), [](const AppHandle& app, WebKitWebView* view) {
    GtkWindow* window = main_gtk_window(app);
    ASSERT_NE(window, nullptr);
    // The web view is inside the main window, as create_window's gtk_container_add puts it.
    EXPECT_EQ(gtk_widget_get_toplevel(GTK_WIDGET(view)), GTK_WIDGET(window));
    const Json state = page_eval(view, R"(
      return JSON.stringify({
        title: await quorin.invoke('plugin:window|title'),
        size: await quorin.invoke('plugin:window|inner_size'),
        resizable: await quorin.invoke('plugin:window|is_resizable'),
        windows: await quorin.invoke('plugin:window|get_all_windows'),
        monitor: await quorin.invoke('plugin:window|current_monitor'),
        position: await quorin.invoke('plugin:window|outer_position'),
      });)");
    EXPECT_EQ(state["title"], "Quorin");
    EXPECT_EQ(state["size"], Json::parse(R"({"width":1120,"height":760})"));
    EXPECT_EQ(state["resizable"], true);
    EXPECT_EQ(state["windows"], Json::array({"main"}));
    EXPECT_EQ(state["monitor"]["size"], Json::parse(R"({"width":1280,"height":1024})"));
    // Centred on the 1280 x 1024 screen (no window manager: no frame around it).
    EXPECT_EQ(state["position"], Json::parse(R"({"x":80,"y":132})"));
    // create_window sets the icon from the built-in pixel data.
    EXPECT_NE(gtk_window_get_icon(window), nullptr);

    // 400 x 300 is below the minimum; create_window sets the minimum as GDK_HINT_MIN_SIZE geometry
    // hints, so the window must stay at least 860 x 620.
    gtk_window_resize(window, 400, 300);
    wait_for([] { return false; }, 500);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    EXPECT_GE(width, 860);
    EXPECT_GE(height, 620);
    // A size above the minimum must be taken exactly, within five seconds.
    gtk_window_resize(window, 1200, 900);
    ASSERT_TRUE(wait_for(
        [&] {
          gtk_window_get_size(window, &width, &height);
          return width == 1200 && height == 900;
        },
        5000))
        << width << " x " << height;

    // The window's own pixels on the X server, once drawn: not a blank or uniform area.
    int background = 0, differing = 0, total = 0;
    // Samples every fourth pixel across and down. It passes when more than half of the samples are
    // the body's green and at least one differs from the first pixel, which the drawn heading
    // provides.
    const auto screenshot = [&] {
      GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
      GdkPixbuf* shot = gdk_pixbuf_get_from_window(
          gdk_window, 0, 0, gdk_window_get_width(gdk_window), gdk_window_get_height(gdk_window));
      // No pixels could be read yet, which counts as not drawn.
      if (shot == nullptr) return false;
      const guint8* pixels = gdk_pixbuf_read_pixels(shot);
      const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
      background = differing = total = 0;
      for (int y = 0; y < gdk_pixbuf_get_height(shot); y += 4) {
        for (int x = 0; x < gdk_pixbuf_get_width(shot); x += 4) {
          // Rows are reached through the row stride, which may be wider than width times channels.
          const guint8* p = pixels + y * stride + x * channels;
          ++total;
          // 0x22, 0xaa, 0x66 is the #2a6 of the page's style.
          if (p[0] == 0x22 && p[1] == 0xaa && p[2] == 0x66) ++background;
          if (p[0] != pixels[0] || p[1] != pixels[1] || p[2] != pixels[2]) ++differing;
        }
      }
      g_object_unref(shot);
      return background > total / 2 && differing > 0;
    };
    // The page's green fills the window and the heading is drawn on it.
    EXPECT_TRUE(wait_for(screenshot, 20000))
        << background << " of " << total << " green, " << differing << " differ";
  });
}

// The asset scheme must serve files only from inside its scope. One file lies in the home's
// Pictures, one in a folder beside the home; one link leads out of the scope and one stays inside
// it.
TEST(DesktopShell, AssetSchemeServesOnlyFilesInsideTheScope) {
  REQUIRE_OWN_PROCESS();
  const fs::path home = g_get_home_dir();
  const fs::path outside = home.parent_path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(home / "Pictures");
  write_png(home / "Pictures" / "inside shot.png", 7);
  write_png(outside / "secret.png", 9);
  fs::create_symlink(outside / "secret.png", home / "Pictures" / "link-out.png");
  fs::create_symlink(home / "Pictures" / "inside shot.png", home / "link-in.png");

  TestSite site(app_files());
  run_shell(test_options(site.origin()), [&](const AppHandle& app, WebKitWebView* view) {
    // The application data folder is in the scope too; on_startup adds it when building the
    // AssetScope.
    const fs::path app_data = *app.path().app_data_dir();
    write_png(app_data / "cached.png", 5);
    const std::string pictures = (home / "Pictures").string();
    struct Case {
      const char* name;
      std::string src;  // JS expression
      const char* expected;
    };
    // Each case gives a JS expression for the image source and the expected result, with the width
    // of the file that should load. The twice-encoded case has %252F, which decodes once to %2F:
    // decoding it once must not give a separator that escapes the scope.
    const std::vector<Case> cases = {
        {"inside, by convertFileSrc",
         "quorin.convertFileSrc(" + js_text(pictures + "/inside shot.png") + ")", "loaded 7"},
        {"inside, unencoded slashes",
         js_text("asset://localhost" + pictures + "/inside%20shot.png"), "loaded 7"},
        {"application data",
         "quorin.convertFileSrc(" + js_text(app_data.string() + "/cached.png") + ")", "loaded 5"},
        {"symbolic link staying inside",
         "quorin.convertFileSrc(" + js_text(home.string() + "/link-in.png") + ")", "loaded 7"},
        {"outside the scope",
         "quorin.convertFileSrc(" + js_text(outside.string() + "/secret.png") + ")", "refused"},
        {"raw ..", js_text("asset://localhost" + pictures + "/../../outside/secret.png"),
         "refused"},
        {"encoded ..",
         "quorin.convertFileSrc(" + js_text(pictures + "/../../outside/secret.png") + ")",
         "refused"},
        {"encoded .. once more encoded",
         js_text("asset://localhost/" + pictures + "%252F..%252F..%252Foutside%252Fsecret.png"),
         "refused"},
        {"NUL byte", js_text("asset://localhost" + pictures + "/inside%20shot.png%00.png"),
         "refused"},
        {"symbolic link out of the scope",
         "quorin.convertFileSrc(" + js_text(pictures + "/link-out.png") + ")", "refused"},
        {"a folder", "quorin.convertFileSrc(" + js_text(pictures) + ")", "refused"},
        {"missing file", "quorin.convertFileSrc(" + js_text(pictures + "/none.png") + ")",
         "refused"},
    };
    // Each case is its own page call, and its name is printed when it fails.
    for (const auto& c : cases) {
      EXPECT_EQ(page_eval(view, "return JSON.stringify(await loadImage(" + c.src + "));"),
                c.expected)
          << c.name;
    }
  });
}

// Noise, so that its PNG is about 4 bytes a pixel and takes a while to stream.
void write_noise_png(const fs::path& path, int size) {
  // Random bytes in all four channels with compression level 1, so the PNG stays about as large as
  // its pixels.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < size; ++y) {
    // size * 4 bytes per row: RGBA with 8 bits a channel, from gdk_pixbuf_new with alpha.
    for (int x = 0; x < size * 4; ++x) {
      pixels[y * gdk_pixbuf_get_rowstride(pixbuf) + x] = static_cast<guint8>(g_random_int());
    }
  }
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, "compression", "1", nullptr));
  g_object_unref(pixbuf);
}

// Open descriptors of this process, and how many of them are open on `file`.
std::pair<long, long> open_files(const fs::path& file) {
  long all = 0, on_file = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    ++all;
    std::error_code error;
    // The error_code form of read_symlink gives an empty path instead of throwing when a
    // descriptor closes during the walk.
    if (fs::read_symlink(entry.path(), error) == file) ++on_file;
  }
  return {all, on_file};
}

// Many distinct URLs asked at once all load while only a few files are open at a time; a file
// over the image file limit is refused; loads cancelled by a navigation give their turns back.
TEST(DesktopShell, AssetResponsesTakeTurnsAndNoneIsDropped) {
  REQUIRE_OWN_PROCESS();
  const fs::path pictures = fs::path(g_get_home_dir()) / "Pictures";
  fs::create_directories(pictures);
  write_noise_png(pictures / "noise.png", 600);
  write_png(pictures / "small.png", 3);
  // Sparse: at the limit (served) and one byte over it (refused before anything is read).
  for (const auto& [name, size] : {std::pair{"at-limit.png", kMaxImageFileBytes},
                                   std::pair{"over-limit.png", kMaxImageFileBytes + 1}}) {
    std::ofstream(pictures / name).close();
    fs::resize_file(pictures / name, size);
  }

  TestSite site(app_files());
  run_shell(test_options(site.origin()), [&](const AppHandle&, WebKitWebView* view) {
    const auto url = [&](const char* name) {
      return js_text(asset_url_for_path((pictures / name).string()));
    };
    // The fd links show the resolved path, so the comparison needs the canonical one.
    const fs::path noise = fs::canonical(pictures / "noise.png");
    // The count of open descriptors before the loads, to measure the peak against.
    const long files_before = open_files(noise).first;
    struct Peaks {
      fs::path file;
      long all = 0, on_file = 0;
    } peaks{noise};
    // Every 5 ms the main loop records the most descriptors seen, in all and on the noise file.
    // peaks lives on this frame and is only read while the source runs; the source is removed
    // before the frame ends.
    const guint sampler = g_timeout_add(
        5,
        +[](gpointer data) -> gboolean {
          auto* peaks = static_cast<Peaks*>(data);
          const auto [all, on_file] = open_files(peaks->file);
          peaks->all = std::max(peaks->all, all);
          peaks->on_file = std::max(peaks->on_file, on_file);
          return G_SOURCE_CONTINUE;
        },
        &peaks);
    // The query ?i makes each of the 400 URLs a distinct request for the same file.
    const Json many = page_eval(view,
                                R"(
      const results = await Promise.all(Array.from({length: 400}, (_, i) => loadImage()" +
                                    url("noise.png") + R"( + '?' + i)));
      const counts = {};
      for (const result of results) counts[result] = (counts[result] || 0) + 1;
      return JSON.stringify(counts);)",
                                60000);
    g_source_remove(sampler);
    // All 400 loads completed with width 600: none was dropped while it waited for its turn.
    EXPECT_EQ(many, Json::parse(R"({"loaded 600": 400})"));
    EXPECT_GT(peaks.on_file, 0);
    // No more responses hold the file open at once than kMaxOpenAssetResponses, and the whole
    // process never grows by more than 64 descriptors.
    EXPECT_LE(peaks.on_file, kMaxOpenAssetResponses);
    EXPECT_LE(peaks.all, files_before + 64) << files_before << " open files before";

    // A file one byte over the limit is refused.
    EXPECT_EQ(
        page_eval(view, "return JSON.stringify(await loadImage(" + url("over-limit.png") + "));"),
        "refused");

    // Files of 256 MiB asked for 60 times, then the page goes away: the new page's images come
    // at once, not after what the old page asked for.
    page_eval(view, "for (let i = 0; i < 60; i++) loadImage(" + url("at-limit.png") +
                        " + '?' + i); return 'null';");
    wait_for([] { return false; }, 500);
    // After the reload, 20 small images must all load within 20 seconds, which only happens if the
    // cancelled loads gave back their turns.
    ASSERT_TRUE(load_and_wait(view, [&] { webkit_web_view_reload(view); }));
    EXPECT_EQ(page_eval(view,
                        R"(
      const results = await Promise.all(Array.from({length: 20}, (_, i) => loadImage()" +
                            url("small.png") + R"( + '?' + i)));
      return JSON.stringify(results.every((r) => r === 'loaded 3'));)",
                        20000),
              true);
  });
}

// What the product's policy leaves a page: its own scripts, fetches to its own origin, images
// from asset:, data: and its origin, inline styles; no inline script, eval, foreign script or
// fetch of an asset.
TEST(DesktopShell, ThePolicyRunsOnlyThePagesOwnScriptsAndShowsAssetImages) {
  // A second site on another origin serves a script, to show a foreign script is refused.
  REQUIRE_OWN_PROCESS();
  const fs::path shot = fs::path(g_get_home_dir()) / "Pictures" / "policy.png";
  fs::create_directories(shot.parent_path());
  write_png(shot, 7);
  TestSite foreign(std::map<std::string, std::string>{{"/other.js", "window.otherRan = true;"}});
  auto files = app_files();
  files["/extra.js"] = "window.extraRan = true;";
  TestSite site(files);
  run_shell(test_options(site.origin()), [&](const AppHandle&, WebKitWebView* view) {
    // Each probe turns its outcome into 'ran' or 'refused' rather than throwing, so one JSON holds
    // them all. The asset URL loads as an image but is refused as a fetch.
    const Json result = page_eval(view, R"(
      const loadScript = (src) => new Promise((resolve) => {
        const script = document.createElement('script');
        script.onload = () => resolve('ran');
        script.onerror = () => resolve('refused');
        script.src = src;
        document.head.appendChild(script);
      });
      const inline = document.createElement('script');
      inline.textContent = 'window.inlineRan = true;';
      document.head.appendChild(inline);
      let evaluated;
      try { eval('1'); evaluated = 'ran'; } catch (e) { evaluated = 'refused'; }
      const own = await loadScript('/extra.js');
      const other = await loadScript()" + js_text(foreign.origin() + "/other.js") +
                                            R"();
      const asset = quorin.convertFileSrc()" +
                                            js_text(shot.string()) +
                                            R"();
      const fetchOwn = await fetch('/extra.js').then((r) => 'status ' + r.status, () => 'refused');
      const fetchAsset = await fetch(asset).then(() => 'fetched', () => 'refused');
      const marked = document.createElement('p');
      marked.setAttribute('style', 'color: rgb(1, 2, 3)');
      document.body.appendChild(marked);
      return JSON.stringify({
        inline: window.inlineRan === true ? 'ran' : 'refused', evaluated,
        own: own === 'ran' && window.extraRan === true ? 'ran' : 'refused',
        other: window.otherRan === true ? 'ran' : other,
        fetchOwn, fetchAsset,
        assetImage: await loadImage(asset),
        dataImage: await loadImage('data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='),
        styleElement: getComputedStyle(document.body).backgroundColor,
        styleAttribute: getComputedStyle(marked).color,
      });)");
    // Inline script and eval are refused, the page's own script and fetch work, the foreign script
    // is refused, asset: and data: images load, and both the style element and the style attribute
    // apply.
    EXPECT_EQ(result, Json::parse(R"json({"inline":"refused","evaluated":"refused","own":"ran",
        "other":"refused","fetchOwn":"status 200","fetchAsset":"refused","assetImage":"loaded 7",
        "dataImage":"loaded 1","styleElement":"rgb(34, 170, 102)","styleAttribute":"rgb(1, 2, 3)"})json"));
  });
}

// $HOME/race keeps changing between a folder inside the scope and a link to one outside; a
// load is served from what was checked, so never from outside.
TEST(DesktopShell, AssetLoadsRacingAFolderSwappedForALinkNeverServeFromOutside) {
  // Another thread keeps swapping a folder inside the scope with a link to a folder outside; a
  // load must never serve the outside file, which has width 9.
  REQUIRE_OWN_PROCESS();
  const fs::path home = g_get_home_dir();
  const fs::path outside = home.parent_path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(home / "race");
  write_png(home / "race" / "out.png", 7);
  write_png(outside / "out.png", 9);
  // race-swap links to the folder outside; exchanging it with race makes home/race alternately the
  // real folder and that link.
  fs::create_directory_symlink(outside, home / "race-swap");

  TestSite site(app_files());
  run_shell(test_options(site.origin()), [&](const AppHandle&, WebKitWebView* view) {
    std::atomic<bool> racing{true};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
      const std::string a = (home / "race").string(), b = (home / "race-swap").string();
      while (racing) {
        // RENAME_EXCHANGE swaps both names in one step, so home/race never disappears between
        // swaps.
        if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        std::this_thread::yield();
      }
    });
    // Rounds of 1,000 loads until the folder has been swapped often while they ran: how many
    // swaps a round sees depends on how busy the machine is, not on the code under test.
    Json counts = Json::object();
    int rounds = 0;
    // At least one round and at most 200, ending once more than 1000 swaps have happened.
    while (rounds < 200 && (rounds == 0 || swaps.load() <= 1000)) {
      ++rounds;
      // Loads go in batches of 10, each batch awaited before the next; the counts of each result
      // are merged across rounds.
      const Json round = page_eval(view,
                                   R"(
      const src = quorin.convertFileSrc()" +
                                       js_text((home / "race" / "out.png").string()) + R"();
      const counts = {};
      for (let i = 0; i < 1000; i += 10) {
        const batch = [];
        for (let j = i; j < i + 10; j++) batch.push(loadImage(src + '?' + j));
        for (const result of await Promise.all(batch)) counts[result] = (counts[result] || 0) + 1;
      }
      return JSON.stringify(counts);)",
                                   300000);
      for (const auto& [result, count] : round.items()) {
        counts[result] = counts.value(result, 0) + count.get<int>();
      }
    }
    racing = false;
    swapper.join();
    // No load ever served the outside file.
    EXPECT_FALSE(counts.contains("loaded 9")) << counts.dump();
    int total = 0;
    for (const auto& [result, count] : counts.items()) total += count.get<int>();
    // Every load answered, whether loaded or refused.
    EXPECT_EQ(total, 1000 * rounds) << counts.dump();
    // Some loads did succeed while the swaps ran.
    EXPECT_GT(counts.value("loaded 7", 0), 0) << counts.dump();
    EXPECT_GT(swaps.load(), 1000) << rounds << " rounds";
  });
}

// A frame from another origin sees none of the bridge and cannot use it, and the window's own
// navigation cannot leave the application's origin.
TEST(DesktopShell, FramesOfOtherOriginsAndForeignPagesNeverReachTheBridge) {
  REQUIRE_OWN_PROCESS();
  TestSite foreign(std::map<std::string, std::string>{{"/index.html", kForeignPage},
                                                      {"/frame.js", kForeignScript}});
  TestSite site(app_files());
  DesktopOptions options = test_options(site.origin());
  // frame-src lets the frame in at all; run_desktop also reads the frame origins for its
  // navigation policy from this policy text.
  options.config.csp += "; frame-src " + foreign.origin();
  run_shell(std::move(options), [&](const AppHandle&, WebKitWebView* view) {
    // The page waits up to 200 x 50 ms, 10 seconds, for the frame's report.
    const Json frame = page_eval(view, R"(
      const frame = document.createElement('iframe');
      frame.src = )" + js_text(foreign.origin() + "/") +
                                           R"(;
      document.body.appendChild(frame);
      for (let i = 0; i < 200 && frameReports.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
      return frameReports[0] || JSON.stringify({missing: true});)");
    // The frame has no quorin, webkit or relay global, cannot read its parent's, and got no answer
    // to the call it sent.
    EXPECT_EQ(frame, Json::parse(R"({"quorin":"undefined","webkit":"undefined","relay":"undefined",
                                      "parentQuorin":"blocked","answered":false})"));

    // The window stays on the application's origin.
    page_eval(view, "location.href = " + js_text(foreign.origin() + "/") + "; return 'null';");
    wait_for([] { return false; }, 1500);
    EXPECT_EQ(page_eval(view, "return JSON.stringify(location.origin);"), site.origin());
    EXPECT_EQ(page_eval(view, "return JSON.stringify(typeof window.quorin);"), "object");
  });
}

// A page of another origin loaded into the main frame gets no bridge and no events.
TEST(DesktopShell, AForeignPageInTheMainFrameGetsNoBridge) {
  REQUIRE_OWN_PROCESS();
  TestSite foreign(std::map<std::string, std::string>{{"/index.html", kForeignPage},
                                                      {"/frame.js", kForeignScript}});
  TestSite site(app_files());
  DesktopOptions options = test_options(site.origin());
  // With enforcement off, create_window installs no navigation policy, and the front end's reload
  // is attached with false as well.
  options.enforce_navigation = false;  // to let the foreign page in at all
  run_shell(std::move(options), [&](const AppHandle& app, WebKitWebView* view) {
    ASSERT_TRUE(load_and_wait(
        view, [&] { webkit_web_view_load_uri(view, (foreign.origin() + "/").c_str()); }));
    wait_for([] { return false; }, 500);
    // parentQuorin is 'undefined' here because the main frame's parent is the window itself.
    EXPECT_EQ(page_eval(view, "return JSON.stringify(window.foreignReport);"),
              Json::parse(R"({"quorin":"undefined","webkit":"undefined","relay":"undefined",
                              "parentQuorin":"undefined","answered":false})"));
    // Events are not delivered to it either.
    page_eval(view,
              "document.addEventListener('quorin:events', () => { window.gotEvent = true; }); "
              "return 'null';");
    // An event the shell emits is not delivered to the foreign page's quorin:events listener.
    app.emit("test-tick", OrderedJson(1));
    wait_for([] { return false; }, 300);
    EXPECT_EQ(page_eval(view, "return JSON.stringify(window.gotEvent === true);"), false);
  });
}

// window.open answers null, and a link with target _blank opens nothing either: half a second
// later only one toplevel is visible.
TEST(DesktopShell, NewWindowsAreRefused) {
  REQUIRE_OWN_PROCESS();
  TestSite site(app_files());
  run_shell(test_options(site.origin()), [&](const AppHandle&, WebKitWebView* view) {
    const Json opened = page_eval(view, R"(
      const popup = window.open(location.href, '_blank');
      const link = document.createElement('a');
      link.href = location.href; link.target = '_blank'; document.body.appendChild(link); link.click();
      return JSON.stringify(popup === null);)");
    EXPECT_EQ(opened, true);
    wait_for([] { return false; }, 500);
    GList* toplevels = gtk_window_list_toplevels();
    int windows = 0;
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      if (gtk_widget_get_visible(GTK_WIDGET(item->data))) ++windows;
    }
    g_list_free(toplevels);
    EXPECT_EQ(windows, 1);
  });
}

// The shell's own areas read their arguments as the back end does, the command named in full.
TEST(DesktopShell, ShellCommandsReadWindowsPointsAndEventTargetsAsTheBackEndReadsArguments) {
  // Each call's outcome is kept under its key so all the argument readers' answers are compared at
  // once.
  REQUIRE_OWN_PROCESS();
  TestSite site(app_files());
  run_shell(test_options(site.origin()), [&](const AppHandle&, WebKitWebView* view) {
    const Json result = page_eval(view, R"(
      const settle = (p) => p.then((ok) => ({ok}), (err) => ({err}));
      window.got = [];
      await quorin.listen('to-page', (event) => window.got.push(event.payload));
      const calls = {
        labelNumber: ['plugin:window|title', {label: 5}],
        labelNull: ['plugin:window|title', {label: null}],
        labelOther: ['plugin:window|is_visible', {label: 'other'}],
        webviewLabel: ['plugin:webview|webview_size', {label: true}],
        inside: ['plugin:window|monitor_from_point', {x: 1279.5, y: 0}],
        farAway: ['plugin:window|monitor_from_point', {x: -99999, y: -99999}],
        rightOfScreen: ['plugin:window|monitor_from_point', {x: 1280, y: 10}],
        noY: ['plugin:window|monitor_from_point', {x: 10}],
        nullX: ['plugin:window|monitor_from_point', {x: null, y: null}],
        textY: ['plugin:window|monitor_from_point', {x: 1, y: '2'}],
        emitNoName: ['plugin:event|emit', {}],
        emitNullName: ['plugin:event|emit', {event: null}],
        noTarget: ['plugin:event|emit_to', {event: 'to-page', payload: 0}],
        numberTarget: ['plugin:event|emit_to', {target: 5, event: 'to-page', payload: 0}],
        otherWindow: ['plugin:event|emit_to', {target: 'other', event: 'to-page', payload: 0}],
        toMain: ['plugin:event|emit_to', {target: 'main', event: 'to-page', payload: 1}],
        toLabel: ['plugin:event|emit_to', {target: {kind: 'Window', label: 'main'}, event: 'to-page', payload: 2}],
        toAny: ['plugin:event|emit_to', {target: {kind: 'Any'}, event: 'to-page', payload: 3}],
        filtersText: ['plugin:dialog|open', {filters: 'png'}],
        filterNoExtensions: ['plugin:dialog|save', {filters: [{name: 'Images'}]}],
      };
      const out = {};
      for (const [key, [cmd, args]] of Object.entries(calls)) out[key] = await settle(quorin.invoke(cmd, args));
      await new Promise((resolve) => setTimeout(resolve, 200));
      out.got = window.got;
      return JSON.stringify(out);)");
    // Each refusal reads "invalid args `key` for command `command`: explanation", the same form as
    // the back end's commands.
    const struct {
      const char* call;
      const char* key;
      const char* command;
      const char* explanation;
    } rejected[] = {
        {"labelNumber", "label", "plugin:window|title",
         "invalid type: integer `5`, expected a string"},
        {"webviewLabel", "label", "plugin:webview|webview_size",
         "invalid type: boolean `true`, expected a string"},
        {"noY", "y", "plugin:window|monitor_from_point",
         "command plugin:window|monitor_from_point missing required key y"},
        {"nullX", "x", "plugin:window|monitor_from_point", "invalid type: null, expected f64"},
        {"textY", "y", "plugin:window|monitor_from_point",
         "invalid type: string \"2\", expected f64"},
        {"emitNoName", "event", "plugin:event|emit",
         "command plugin:event|emit missing required key event"},
        {"emitNullName", "event", "plugin:event|emit", "invalid type: null, expected a string"},
        {"noTarget", "target", "plugin:event|emit_to",
         "command plugin:event|emit_to missing required key target"},
        {"numberTarget", "target", "plugin:event|emit_to",
         "invalid type: integer `5`, expected a label or an event target"},
        {"filtersText", "filters", "plugin:dialog|open", "expected an array of filters"},
        {"filterNoExtensions", "filters", "plugin:dialog|save",
         "each filter needs a name and extensions"},
    };
    for (const auto& c : rejected) {
      EXPECT_EQ(result[c.call], Json({{"err", fmt::format("invalid args `{}` for command `{}`: {}",
                                                          c.key, c.command, c.explanation)}}))
          << c.call;
    }
    // A null label is read as no label, so the call answers for the main window.
    EXPECT_EQ(result["labelNull"], Json::parse(R"({"ok":"Quorin"})"));
    EXPECT_EQ(result["labelOther"], Json::parse(R"({"err":"Window other not found."})"));
    // The screen spans x from 0 up to but not including 1280: 1279.5 lies on it, while 1280 and
    // far negative points answer null.
    EXPECT_EQ(result["inside"]["ok"]["size"], Json::parse(R"({"width":1280,"height":1024})"))
        << result.dump();
    EXPECT_EQ(result["farAway"], Json::parse(R"({"ok":null})"));
    EXPECT_EQ(result["rightOfScreen"], Json::parse(R"({"ok":null})"));
    // A target with no such window answers null and delivers nothing.
    EXPECT_EQ(result["otherWindow"], Json::parse(R"({"ok":null})"));
    // Only the emissions that name this window (or any) reach it, in order.
    EXPECT_EQ(result["got"], Json::parse("[1,2,3]")) << result.dump();
  });
}

// The grant of the window "main" refuses these window changes and opening a path, while menus,
// app, path and deep-link calls are answered.
TEST(DesktopShell, TheGrantDeniesWindowChangesAndFilePathsAndServesMenusAndTray) {
  REQUIRE_OWN_PROCESS();
  TestSite site(app_files());
  run_shell(test_options(site.origin()), [&](const AppHandle&, WebKitWebView* view) {
    const Json result = page_eval(view, R"(
      const settle = (p) => p.then((ok) => ({ok}), (err) => ({err}));
      const calls = {
        setTitle: ['plugin:window|set_title', {title: 'Changed'}],
        close: ['plugin:window|close', {}],
        setPosition: ['plugin:window|set_position', {x: 0, y: 0}],
        openPath: ['plugin:opener|open_path', {path: '/etc/passwd'}],
        menu: ['plugin:menu|new', {kind: 'Menu'}],
        unknown: ['plugin:window|no_such_thing', {}],
        fileUrl: ['plugin:opener|open_url', {url: 'file:///etc/passwd'}],
        script: ['plugin:opener|open_url', {url: 'javascript:alert(1)'}],
        version: ['plugin:app|version', {}],
        join: ['plugin:path|join', {paths: ['/a', 'b/../c', '/d']}],
        appData: ['plugin:path|resolve_directory', {directory: 'AppData'}],
        deepLink: ['plugin:deep-link|get_current', {}],
      };
      const out = {};
      for (const [key, [cmd, args]] of Object.entries(calls)) out[key] = await settle(quorin.invoke(cmd, args));
      out.title = await quorin.invoke('plugin:window|title');
      if (out.menu.ok) out.closeMenu = await settle(quorin.invoke('plugin:resources|close', {rid: out.menu.ok.rid}));
      return JSON.stringify(out);)");
    // The refusal names the command in full and the window that lacks the permission.
    const auto denied = [](const char* name) {
      return Json{{"err", std::string("Command ") + name +
                              " is not allowed: the window \"main\" has no permission for it."}};
    };
    EXPECT_EQ(result["setTitle"], denied("plugin:window|set_title"));
    EXPECT_EQ(result["close"], denied("plugin:window|close"));
    EXPECT_EQ(result["setPosition"], denied("plugin:window|set_position"));
    EXPECT_EQ(result["openPath"], denied("plugin:opener|open_path"));
    // closeMenu exists only when plugin:menu|new succeeded, so that is required first.
    ASSERT_TRUE(result["menu"].contains("ok")) << result.dump();
    EXPECT_EQ(result["closeMenu"], Json::parse(R"({"ok":null})"));
    EXPECT_EQ(result["unknown"]["err"], "Command plugin:window|no_such_thing not found");
    EXPECT_TRUE(result["fileUrl"].contains("err")) << result.dump();
    EXPECT_TRUE(result["script"].contains("err")) << result.dump();
    EXPECT_EQ(result["version"]["ok"], "0.1.1");
    // '/a' joined with 'b/../c' and '/d' answers '/a/c/d'.
    EXPECT_EQ(result["join"]["ok"], "/a/c/d");
    EXPECT_EQ(result["appData"]["ok"], std::string(g_get_user_data_dir()) + "/com.quorin.desktop");
    // No deep link has arrived in this run, so get_current answers null.
    EXPECT_EQ(result["deepLink"], Json::parse(R"({"ok":null})"));
    EXPECT_EQ(result["title"], "Quorin");
  });
}

// The page checks, downloads with progress events and installs through the grant; what
// `current` then starts is the new version.
TEST(DesktopShell, ThePageUpdatesThroughTheUpdaterCommands) {
  // The test builds an installation, a signing key and a signed artifact of a newer version, and
  // serves the artifact and a feed pointing at it.
  REQUIRE_OWN_PROCESS();
  using namespace updater::test_support;
  quorin::test_support::TempDir temp;
  const fs::path root = temp / "install";
  const fs::path installed = make_installation(root, "0.1.0");
  const SigningKey key = make_signing_key(temp / "keys");
  const fs::path artifact = make_artifact(
      temp / "work", "0.2.0", std::string(updater::current_platform()), version_script("0.2.0"));
  UpdateServer server;
  server.serve("/quorin.tar.gz", read_file(artifact));
  const Json feed = {{"version", "0.2.0"},
                     {"notes", "New."},
                     {"pubDate", "2026-12-01T12:00:00Z"},
                     {"platforms",
                      {{std::string(updater::current_platform()),
                        {{"url", server.url("/quorin.tar.gz")},
                         {"signature", sign_file(key, artifact, "quorin 0.2.0")}}}}}};
  server.serve("/latest.json", feed.dump());

  TestSite site(app_files());
  run_shell(test_options(site.origin()), [&](const AppHandle& app, WebKitWebView* view) {
    // The shell's own updater, pointed at the test's feed and installation.
    ASSERT_NE(app.state<updater::Updater>(), nullptr);
    updater::UpdaterSettings settings;
    settings.endpoints = {server.url("/latest.json")};
    settings.public_key = key.setting;
    settings.current_version = "0.1.0";
    settings.program = installed;
    // The updater is managed anew with settings for the test's feed, key, version and installed
    // program.
    app.manage(std::make_shared<updater::Updater>(settings));

    // The order matters: install before any download fails, then check, download and install
    // succeed; download_and_install after that finds no known update.
    const Json result = page_eval(view, R"(
      const settle = (p) => p.then((ok) => ({ok}), (err) => ({err}));
      const progress = [];
      await quorin.listen('updater://download-progress', (event) => progress.push(event.payload));
      const out = {};
      out.installFirst = await settle(quorin.invoke('plugin:updater|install', {}));
      out.check = await settle(quorin.invoke('plugin:updater|check', {}));
      out.download = await settle(quorin.invoke('plugin:updater|download', {}));
      out.install = await settle(quorin.invoke('plugin:updater|install', {}));
      out.again = await settle(quorin.invoke('plugin:updater|download_and_install', {}));
      await new Promise((resolve) => setTimeout(resolve, 200));
      out.progress = progress;
      return JSON.stringify(out);)");
    EXPECT_EQ(result["installFirst"]["err"],
              "Could not install the update: no verified update is downloaded; download it first.");
    EXPECT_EQ(result["check"]["ok"]["available"], true) << result.dump();
    EXPECT_EQ(result["check"]["ok"]["version"], "0.2.0");
    EXPECT_EQ(result["download"]["ok"]["version"], "0.2.0") << result.dump();
    EXPECT_EQ(result["install"]["ok"]["version"], "0.2.0") << result.dump();
    EXPECT_EQ(result["again"]["err"],
              "Could not download the update: no update is known; check for one first.");
    ASSERT_FALSE(result["progress"].empty()) << result.dump();
    EXPECT_EQ(result["progress"].back()["finished"], true);
    // The last progress event reports the download finished, with as many bytes as the artifact
    // holds.
    EXPECT_EQ(result["progress"].back()["downloaded"], fs::file_size(artifact));
  });
  // After the run, the installation's current program reports the new version.
  EXPECT_EQ(run_and_read("'" + (root / "current" / "bin" / "quorin").string() + "'"),
            "quorin 0.2.0\n");
}

// The desktop entry writes the URL it is given to opened.txt, and mimeapps.list makes it the
// handler for https.
TEST(DesktopShell, OpenerHandsAllowedUrlsToTheDefaultHandler) {
  REQUIRE_OWN_PROCESS();
  // A stand-in browser, registered for https the way a desktop registers one.
  const fs::path apps = fs::path(g_get_user_data_dir()) / "applications";
  const fs::path opened = fs::path(g_get_home_dir()) / "opened.txt";
  fs::create_directories(apps);
  std::ofstream(apps / "test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=sh -c 'printf %s \"$1\" > "
      << opened.string() << "' sh %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(fs::path(g_get_user_config_dir()) / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n";

  TestSite site(app_files());
  run_shell(test_options(site.origin()), [&](const AppHandle& app, WebKitWebView* view) {
    const Json result = page_eval(view, R"(
      return JSON.stringify(await quorin.invoke('plugin:opener|open_url', {url: 'https://example.com/a?b=c'})
        .then((ok) => ({ok}), (err) => ({err})));)");
    EXPECT_EQ(result, Json::parse(R"({"ok":null})"));
    std::string text;
    // The handler runs as its own process, so its file is polled for up to 10 seconds.
    ASSERT_TRUE(wait_for(
        [&] {
          std::ifstream in(opened);
          std::getline(in, text);
          return !text.empty();
        },
        10000));
    EXPECT_EQ(text, "https://example.com/a?b=c");
    // The back end's own use of the opener refuses what the grant refuses.
    EXPECT_FALSE(app.opener().open_url("/etc/passwd"));
    EXPECT_FALSE(app.opener().open_url("file:///etc/passwd"));
  });
}

// The page's call stays pending while the dialog is open, so it is started without awaiting and
// its answer read later.
TEST(DesktopShell, MessageDialogAnswersWithTheChosenButton) {
  REQUIRE_OWN_PROCESS();
  TestSite site(app_files());
  run_shell(test_options(site.origin()), [&](const AppHandle& app, WebKitWebView* view) {
    page_eval(view, R"(
      window.answer = 'pending';
      quorin.invoke('plugin:dialog|message', {message: 'Delete it?', title: 'Quorin', buttons: 'OkCancel', kind: 'warning'})
        .then((ok) => { window.answer = ok; }, (err) => { window.answer = 'error ' + err; });
      return 'null';)");
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(wait_for([&] {
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* item = toplevels; item != nullptr; item = item->next) {
        // The dialog is found among visible toplevels and must be transient for the main window.
        if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
          dialog = GTK_WIDGET(item->data);
      }
      g_list_free(toplevels);
      return dialog != nullptr;
    }));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), main_gtk_window(app));
    // Answering OK resolves the page's call with true.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    ASSERT_TRUE(
        wait_for([&] { return page_eval(view, "return JSON.stringify(answer);") != "pending"; }));
    EXPECT_EQ(page_eval(view, "return JSON.stringify(answer);"), true);
  });
}

// The toolkit's own dialog (no portal here) behind the native file chooser.
GtkWidget* visible_file_dialog() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

// An accepted open dialog answers the chosen path; a cancelled save dialog answers null.
TEST(DesktopShell, FileDialogsAnswerTheChosenPathOrNull) {
  REQUIRE_OWN_PROCESS();
  const fs::path chosen = fs::path(g_get_home_dir()) / "pick me.png";
  write_png(chosen, 3);
  TestSite site(app_files());
  run_shell(test_options(site.origin()), [&](const AppHandle&, WebKitWebView* view) {
    // The call's answer or error lands on window.answer, which the answer lambda polls until it is
    // no longer 'pending'.
    const auto ask = [&](const std::string& call) {
      page_eval(view, "window.answer = 'pending'; " + call +
                          ".then((ok) => { window.answer = ok; }, (err) => { window.answer = "
                          "{err}; }); return 'null';");
    };
    const auto answer = [&] {
      Json value;
      EXPECT_TRUE(wait_for([&] {
        value = page_eval(view, "return JSON.stringify(answer);");
        return value != "pending";
      }));
      return value;
    };

    ask("quorin.invoke('plugin:dialog|open', {filters: [{name: 'Images', extensions: ['png']}]})");
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(wait_for([&] { return (dialog = visible_file_dialog()) != nullptr; }));
    ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), chosen.c_str()));
    // The chooser may not report the selection at once, so the test waits until it names the
    // chosen file before accepting.
    ASSERT_TRUE(wait_for([&] {
      gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      const bool selected = name != nullptr && chosen == name;
      g_free(name);
      return selected;
    }));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    EXPECT_EQ(answer(), chosen.string());

    ask("quorin.invoke('plugin:dialog|save', {defaultPath: " +
        js_text(chosen.parent_path().string() + "/new.png") + "})");
    ASSERT_TRUE(wait_for([&] { return (dialog = visible_file_dialog()) != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(answer(), Json());
  });
}

// The exit call is not awaited, and the scenario then returns. run_desktop returns the run's
// status when it is not 0, otherwise the process's exit code, here 7.
TEST(DesktopShell, ExitCommandEndsTheRunWithItsCode) {
  REQUIRE_OWN_PROCESS();
  TestSite site(app_files());
  // The scenario returns after the call; the run then ends with the page's code, not the
  // scenario's own quit (which would end it with 0).
  fs::path data_dir;
  const int status =
      run_shell(test_options(site.origin()), [&](const AppHandle& app, WebKitWebView* view) {
        // The data folder is read while the shell runs; the database file is checked after it
        // ended.
        data_dir = app.path().app_data_dir().value_or(fs::path());
        page_eval(view,
                  "await quorin.invoke('create_collection', {name: 'Kept'});"
                  "quorin.invoke('plugin:process|exit', {code: 7}); return 'null';");
        wait_for([] { return false; }, 1000);
      });
  EXPECT_EQ(status, 7);
  // The database file alone, as a backup copies it, holds the session.
  const fs::path copy =
      fs::path(g_get_tmp_dir()) / ("quorin-exit-copy-" + std::to_string(getpid()));
  fs::create_directories(copy);
  fs::copy_file(data_dir / "quorin.sqlite3", copy / "quorin.sqlite3",
                fs::copy_options::overwrite_existing);
  auto collections = QuorinDatabase(copy / "quorin.sqlite3").list_collections();
  fs::remove_all(copy);
  ASSERT_TRUE(collections) << collections.error();
  ASSERT_EQ(collections->size(), 1u);
  EXPECT_EQ((*collections)[0].name, "Kept");
}

// The restart runs this same test again in the new process image, which must be the primary and
// serve its page.
TEST(DesktopShell, RestartReplacesTheProcessWithANewPrimary) {
  REQUIRE_OWN_PROCESS();
  TestSite site(app_files());
  // The variable marks the process started by the restart; execv keeps the environment.
  if (g_getenv("QUORIN_TEST_RESTARTED") != nullptr) {
    // The process after the restart: it is the primary again and serves its page.
    bool served = false;
    run_shell(test_options(site.origin()), [&](const AppHandle&, WebKitWebView* view) {
      served = page_eval(view, "return JSON.stringify(await quorin.invoke('plugin:app|name'));") ==
               "Quorin";
    });
    EXPECT_TRUE(served);
    return;
  }
  g_setenv("QUORIN_TEST_RESTARTED", "1", TRUE);
  DesktopOptions options = test_options(site.origin());
  // restart() passes these arguments on, leaving out any after the first whose scheme parses as a
  // URI; the test's own flags stay.
  options.restart_arguments = ::testing::internal::GetArgvs();  // this very test again
  run_shell(std::move(options), [&](const AppHandle&, WebKitWebView* view) {
    page_eval(view, "quorin.invoke('plugin:process|restart'); return 'null';");
    wait_for([] { return false; }, 1000);
  });
  // Reached only if the run returned, which the restart should not let happen.
  ADD_FAILURE() << "the shell returned instead of restarting";
}

// The product binary, run as a child of the test.
struct Child {
  // The exit status, or 128 plus the signal for a child ended by one; -1 until filled in.
  int status = -1;
  std::string err;
};

// `program` runs in place of the build's product; once its standard error holds `end_at`, it is
// ended with SIGTERM.
Child run_product(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                  const std::string& program = QUORIN_PRODUCT_BINARY,
                  const std::string& end_at = {}) {
  // Everything the child needs is prepared before the fork: other threads may hold locks then.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string assignment = *entry;
    const std::string name = assignment.substr(0, assignment.find('='));
    const bool replaced = std::ranges::any_of(
        env, [&](const std::string& change) { return change.substr(0, change.find('=')) == name; });
    if (!replaced) environment.push_back(assignment);
  }
  for (const auto& change : env) {
    if (change.find('=') != std::string::npos) environment.push_back(change);  // else: unset
  }
  std::vector<char*> envp;
  for (auto& assignment : environment) envp.push_back(assignment.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // The alarm outlasts the exec, so a child that hangs is ended by SIGALRM.
    alarm(90);  // a child that does not end on its own fails the test instead of hanging it
    // Only standard error goes to the pipe; that is what the tests read.
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    execve(program.c_str(), argv.data(), envp.data());
    // 127 when the exec itself failed.
    _exit(127);
  }
  close(pipe_fds[1]);
  Child child;
  char buffer[4096];
  ssize_t got;
  bool ended = false;
  // read returns 0 only once every write end is closed, that is when the child and anything
  // holding its standard error have ended. SIGTERM is sent at most once, after end_at first
  // appears.
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    child.err.append(buffer, got);
    if (!end_at.empty() && !ended && child.err.find(end_at) != std::string::npos) {
      ended = kill(pid, SIGTERM) == 0;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal is reported as 128 plus the signal number.
  child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return child;
}

// The second process runs on its own thread because the main loop must stay free to serve the bus.
// With DISPLAY unset, gtk_init_check fails there and forward_without_display hands the URLs to
// this primary. on_open keeps only the application's own scheme, so the https URL is dropped.
TEST(DesktopShell, ASecondStartHandsItsDeepLinkToTheRunningInstance) {
  REQUIRE_OWN_PROCESS();
  TestSite site(app_files());
  run_shell(test_options(site.origin()), [&](const AppHandle& app, WebKitWebView* view) {
    std::vector<std::string> delivered;
    app.state<DeepLinkFacility>()->listen(
        [&](const std::string& payload) { delivered.push_back(payload); });
    page_eval(view, R"(
      window.links = [];
      await quorin.listen('deep-link://new-url', (event) => window.links.push(event.payload));
      return 'null';)");
    const std::string url = "quorin://auth/callback?token=abc&state=x%20y";
    std::thread second([&] { run_product({url, "https://not-ours.example/"}, {"DISPLAY"}); });
    // The second process only talks to this one over the bus, which this loop serves.
    ASSERT_TRUE(wait_for([&] { return !delivered.empty(); }, 30000));
    second.join();
    // The facility gets the JSON text of the array of kept URLs.
    EXPECT_EQ(delivered,
              std::vector<std::string>{"[\"quorin://auth/callback?token=abc&state=x%20y\"]"});
    ASSERT_TRUE(
        wait_for([&] { return page_eval(view, "return JSON.stringify(links.length);") == 1; }));
    EXPECT_EQ(page_eval(view, "return JSON.stringify(links[0]);"), Json::array({url}));
    EXPECT_EQ(
        page_eval(view,
                  "return JSON.stringify(await quorin.invoke('plugin:deep-link|get_current'));"),
        Json::array({url}));
  });
}

// The second process's exit status is checked here, on its own thread while the primary's loop
// keeps running.
TEST(DesktopShell, SecondStartExitsWithZero) {
  // Checked apart from the delivery above, whose second process runs on a thread of the test.
  REQUIRE_OWN_PROCESS();
  TestSite site(app_files());
  run_shell(test_options(site.origin()), [&](const AppHandle&, WebKitWebView*) {
    Child child;
    bool done = false;
    std::thread second([&] {
      child = run_product({"quorin://auth/callback?token=t"}, {"DISPLAY"});
      done = true;
    });
    EXPECT_TRUE(wait_for([&] { return done; }, 30000));
    second.join();
    // The forwarder's run ends with 0 after handing its URL over.
    EXPECT_EQ(child.status, 0) << child.err;
  });
}

// The product binary runs with a database file of 4096 'x' bytes, so its setup step fails.
// run_desktop then returns 1 right after registration, and the step's message is printed first.
TEST(DesktopShell, AFailedSetupEndsTheProcessWithStatusOneAndTheStepsMessage) {
  const fs::path data = fs::path(g_get_user_data_dir()) / "com.quorin.desktop";
  fs::create_directories(data);
  std::ofstream(data / "quorin.sqlite3") << std::string(4096, 'x');
  const Child child = run_product({});
  EXPECT_EQ(child.status, 1) << child.err;
  EXPECT_NE(child.err.find("Failed to setup app: error encountered during setup hook: "),
            std::string::npos)
      << child.err;
  // The database library's own reason appears in the message.
  EXPECT_NE(child.err.find("file is not a database"), std::string::npos) << child.err;
}

// A program started from an installation clears the version it replaced; when that fails, it
// says so in one line and runs on.
TEST(DesktopShell, AReplacedVersionThatCannotBeClearedIsOneLineOnStandardError) {
  // A file in the replaced version's folder is made immutable so it cannot be removed, even by
  // root.
  const fs::path root = fs::path(g_get_home_dir()) / "install";
  const fs::path stuck = root / "versions" / "0.1.0" / "stuck";
  fs::create_directories(stuck.parent_path());
  std::ofstream(stuck) << "x";
  // Root removes anything but an immutable file.
  if (std::system(("chattr +i '" + stuck.string() + "' 2>/dev/null").c_str()) != 0) {
    // Without chattr +i the test cannot make removal fail, so it is skipped.
    GTEST_SKIP() << "the file system cannot make a file immutable here";
  }
  const fs::path installed =
      updater::test_support::make_installation(root, "0.1.1", QUORIN_PRODUCT_BINARY);
  const std::string line = "Could not finish the update that started this version: ";
  // The program is run from a new installation; once its standard error holds the report line it
  // is ended with SIGTERM, then the file is made removable again.
  const Child child = run_product({}, {}, installed.string(), line);
  std::system(("chattr -i '" + stuck.string() + "'").c_str());
  const auto at = child.err.find(line);
  ASSERT_NE(at, std::string::npos) << child.err;
  // Only the reported line, up to its newline, is compared.
  const std::string reported = child.err.substr(at, child.err.find('\n', at) - at);
  EXPECT_EQ(reported, line + "could not remove " + stuck.parent_path().string() +
                          ": Operation not permitted");
  // Ended by the signal, not by an exit of its own: the failure to clear the old version did not
  // stop it.
  EXPECT_EQ(child.status, 128 + SIGTERM) << child.err;  // it ran on until it was ended
}

// With an unreachable DISPLAY and no Wayland display the toolkit cannot start. No primary is
// running, so forward_without_display is not remote, prints the shell failure with the reason and
// returns 101.
TEST(DesktopShell, NoDisplayFailsTheShellWithTheToolkitsReason) {
  const Child child = run_product({}, {"DISPLAY=:9999", "WAYLAND_DISPLAY"});
  EXPECT_EQ(child.status, 101);
  EXPECT_NE(child.err.find("failed to run Quorin desktop shell: cannot open display: :9999"),
            std::string::npos)
      << child.err;
}

}  // namespace
}  // namespace quorin::desktop
