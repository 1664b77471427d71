#pragma once
// The desktop tests' rig: test pages served from 127.0.0.1 as the development server, the real
// shell run in this process (one run per process: ctest runs each test on its own), and ways to
// drive the page and wait for the main loop.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "desktop/desktop_app.h"

namespace quorin::desktop::test_support {

// An HTTP server on 127.0.0.1 at an ephemeral port serving fixed files.
class TestSite {
 public:
  explicit TestSite(std::map<std::string, std::string> files);
  // Serves at `path` the text `make` answers at each request (on the server's thread).
  void serve_made(const std::string& path, std::function<std::string()> make);
  ~TestSite();
  std::string origin() const;  // http://127.0.0.1:PORT
  int port() const { return port_; }

 private:
  struct Server;
  std::unique_ptr<Server> server_;
  int port_ = 0;
};

// Iterates the main loop until done() holds or the timeout passes; answers whether it held.
bool wait_for(const std::function<bool()>& done, int timeout_ms = 30000);

// Runs an async function body in the page's main world (or the named script world) and answers
// its returned value, which the body makes a JSON text (`return JSON.stringify(...)`); a thrown
// error becomes {"thrown":msg}.
Json page_eval(WebKitWebView* view, const std::string& body, int timeout_ms = 30000,
               const char* world = nullptr);

// The product configuration, with the development server at `origin`.
DesktopConfig test_config(const std::string& origin);

// Runs the shell with the options until the scenario returns (then quits) and answers the exit
// status. The scenario runs on the main thread once the page has loaded; an `on_ready` of the
// options still runs first, when setup is done and the page has not loaded yet.
int run_shell(DesktopOptions options,
              const std::function<void(const AppHandle&, WebKitWebView*)>& scenario);

// Default options for a test: the configuration above, the in-memory keychain, no gateway.
DesktopOptions test_options(const std::string& origin);

// The web processes (WebKitWebProcess) below this process, inside the sandbox or not.
std::vector<int> web_processes();

// How many descriptors the process `pid` has open in all, and how many of them are memfds
// named `memfd` (0, 0 when it is gone).
std::pair<long, long> open_descriptors(int pid, const std::string& memfd);

// The text as a JavaScript string literal (JSON's), to put into a page's script.
std::string js_text(const std::string& text);

// Writes a PNG of width x height pixels of one colour (opaque #3366cc) at path; throws when it
// cannot.
void write_png(const std::filesystem::path& path, int width, int height);
inline void write_png(const std::filesystem::path& path, int size) { write_png(path, size, size); }

// A run of the shell may happen once per process (the toolkit and the web context are
// process-wide); ctest runs every test in a process of its own. True on the first call only.
bool first_run_in_process();

// A StatusNotifierItem host's watcher on the test's session bus that takes every item, so that
// the tray commands make their icons. The watcher stays while the returned value is held.
std::shared_ptr<void> own_tray_watcher();

// Starts a load of the view's page with `start` (a reload, say) and iterates the main loop until
// it has finished; answers whether it did within the wait_for's limit.
bool load_and_wait(WebKitWebView* view, const std::function<void()>& start);

}  // namespace quorin::desktop::test_support

// Skips a test (gtest) that would run the shell a second time in this process.
#define REQUIRE_OWN_PROCESS()                                   \
  if (!::quorin::desktop::test_support::first_run_in_process()) \
  GTEST_SKIP() << "runs in a process of its own (ctest)"
