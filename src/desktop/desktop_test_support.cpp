/*
 * Test rig helpers for driving the real desktop shell. TestSite runs an HTTP server on a loopback
 * port in its own thread and serves fixed files or per-path callbacks. wait_for pumps the default
 * GLib main context, and page_eval, run_shell, own_tray_watcher and load_and_wait all block
 * through it without stopping GTK or WebKit callbacks. run_shell wraps the options' on_ready so
 * that the scenario runs from an idle callback once the page has finished loading, and then quits
 * the application. The remaining helpers read /proc for web processes and descriptors, quote text
 * for scripts, write PNG fixtures and own a session-bus tray watcher.
 */
#include "desktop/desktop_test_support.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "gtk_shell/main_window.h"
#include "quorin/app_config.h"
#include "secrets/memory_keychain.h"
#include "shell_commands/shell_process.h"

namespace quorin::desktop::test_support {

// The callback map is read on the server's request threads while serve_made writes it from the
// test thread, so every access takes the mutex.
struct TestSite::Server {
  httplib::Server http;
  std::thread thread;
  std::mutex mutex;
  std::map<std::string, std::function<std::string()>> made;  // under mutex
};

TestSite::TestSite(std::map<std::string, std::string> files) : server_(std::make_unique<Server>()) {
  // Catches every GET path. The lambda holds its own copy of `files` and a raw pointer to Server,
  // which lives until the destructor has joined the thread.
  server_->http.Get(".*", [server = server_.get(), files](const httplib::Request& request,
                                                          httplib::Response& response) {
    const std::string path = request.path == "/" ? "/index.html" : request.path;
    std::function<std::string()> make;
    {
      // The callback is copied under the lock and called after it is released, so a slow `make`
      // never holds up serve_made.
      std::lock_guard<std::mutex> lock(server->mutex);
      if (const auto made = server->made.find(path); made != server->made.end()) {
        make = made->second;
      }
    }
    // A served-made path wins over a fixed file of the same path and is always sent as text/plain.
    if (make) {
      response.set_content(make(), "text/plain");
      return;
    }
    const auto found = files.find(path);
    if (found == files.end()) {
      response.status = 404;
      return;
    }
    // Any path not ending in .js is sent as text/html, whatever its extension.
    const char* type = path.ends_with(".js") ? "text/javascript" : "text/html";
    response.set_content(found->second, type);
  });
  // Binds an ephemeral port on loopback only. The constructor then spins until the listening
  // thread reports running, so origin() is usable as soon as it returns.
  port_ = server_->http.bind_to_any_port("127.0.0.1");
  server_->thread = std::thread([this] { server_->http.listen_after_bind(); });
  while (!server_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stop() must come first: listen_after_bind blocks until the server stops, so join alone would
// hang.
TestSite::~TestSite() {
  server_->http.stop();
  server_->thread.join();
}

void TestSite::serve_made(const std::string& path, std::function<std::string()> make) {
  std::lock_guard<std::mutex> lock(server_->mutex);
  server_->made[path] = std::move(make);
}

std::string TestSite::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

// done() is checked before the deadline, so a condition that already holds answers true even with
// timeout_ms 0.
bool wait_for(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Dispatches at most one pending source without blocking. It sleeps 1 ms only when nothing was
    // ready, to avoid a busy spin.
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

Json page_eval(WebKitWebView* view, const std::string& body, int timeout_ms, const char* world) {
  struct Pending {
    bool done = false;
    Json value;
  } pending;
  // `body` becomes an async function body, so it may await. For example, "throw new Error('x')"
  // answers {"thrown":"x"} instead of failing the call.
  const std::string wrapped =
      "try { " + body +
      " } catch (e) { return JSON.stringify({thrown: String(e && e.message || e)}); }";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, world, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        // A failed call, such as a rejected promise, becomes {"jsError": message}.
        if (value == nullptr) {
          out->value = Json{{"jsError", error->message}};
          g_error_free(error);
        } else {
          // Non-string results are read as "null". A string that is not JSON comes back as
          // {"unreadable": text}.
          gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
          auto parsed = parse_json(text != nullptr ? text : "null");
          out->value = parsed ? *parsed : Json{{"unreadable", text != nullptr ? text : ""}};
          g_free(text);
          g_object_unref(value);
        }
        out->done = true;
      },
      &pending);
  if (!wait_for([&] { return pending.done; }, timeout_ms)) {
    // The callback still points at pending: keep iterating until it has run.
    wait_for([&] { return pending.done; }, 600000);
    return Json{{"timeout", true}};
  }
  return pending.value;
}

DesktopConfig test_config(const std::string& origin) {
  auto config = read_desktop_config(app_config::kAppConfigJson);
  config->dev_url = origin + "/";
  return *config;
}

DesktopOptions test_options(const std::string& origin) {
  DesktopOptions options{.config = test_config(origin)};
  // The .invalid top-level domain never resolves, so no gateway is reachable. Each call makes a
  // fresh in-memory keychain.
  options.backend = [] {
    return BackendSettings{"https://gateway.invalid", std::make_shared<MemoryKeychain>()};
  };
  options.console_to_stdout = true;
  return options;
}

int run_shell(DesktopOptions options,
              const std::function<void(const AppHandle&, WebKitWebView*)>& scenario) {
  // Run lives on this stack while the on_ready, signal and idle callbacks hold pointers to it.
  // This relies on run_desktop not returning before the application quits.
  struct Run {
    std::function<void(const AppHandle&, WebKitWebView*)> scenario;
    std::optional<AppHandle> app;
    WebKitWebView* view = nullptr;
    bool loaded = false;
  } run{scenario};
  // The caller's own on_ready runs first, before the load handler is connected.
  options.on_ready = [&run, before = std::move(options.on_ready)](const AppHandle& app) {
    if (before) before(app);
    run.app.emplace(app);
    run.view = main_web_view(app);
    // Connected before the page can finish loading so that WEBKIT_LOAD_FINISHED is not missed. The
    // handler stays connected for the whole run.
    g_signal_connect(run.view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<Run*>(data)->loaded = true;
                     }),
                     &run);
    g_idle_add(
        +[](gpointer data) -> gboolean {
          auto* current = static_cast<Run*>(data);
          // If the load does not finish within wait_for's default 30 s, the scenario is skipped
          // but the application still quits.
          if (wait_for([&] { return current->loaded; }))
            current->scenario(*current->app, current->view);
          g_application_quit(shell_process(*current->app).application);
          return G_SOURCE_REMOVE;
        },
        &run);
  };
  // run_desktop takes a writable char* argv, hence a char array instead of a literal.
  char name[] = "quorin-desktop-test";
  char* argv[] = {name, nullptr};
  return run_desktop(std::move(options), 1, argv);
}

std::vector<int> web_processes() {
  namespace fs = std::filesystem;
  // parent_of maps each pid to its parent pid, so ancestry can be walked afterwards.
  std::map<int, int> parent_of;
  std::vector<int> web;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: comm may hold spaces and parentheses, so read from the last ')'.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const int pid = std::stoi(name);
    char state = 0;
    int ppid = 0;
    // After the last ')' the stat line continues with the state character and then the parent pid.
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    parent_of[pid] = ppid;
    // The kernel truncates comm to 15 characters, so WebKitWebProcess appears as
    // "WebKitWebProces".
    if (line.substr(open + 1, close - open - 1) == "WebKitWebProces") web.push_back(pid);
  }
  std::vector<int> below;
  for (const int pid : web) {
    // Climbs ancestors at any depth until pid 1. A parent not seen in the scan reads as 0 through
    // operator[] and also ends the climb.
    for (int up = parent_of[pid]; up > 1; up = parent_of[up]) {
      if (up == getpid()) {
        below.push_back(pid);
        break;
      }
    }
  }
  return below;
}

std::pair<long, long> open_descriptors(int pid, const std::string& memfd) {
  namespace fs = std::filesystem;
  long all = 0, named = 0;
  std::error_code error;
  // A memfd's link target reads "/memfd:NAME (deleted)". The trailing space keeps NAME from
  // matching as a prefix of longer names.
  const std::string prefix = "/memfd:" + memfd + " ";
  // A process that is gone makes the iterator fail, so both counts stay 0.
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    ++all;
    std::error_code link_error;
    // An unreadable link yields an empty path, which is counted in `all` only.
    if (fs::read_symlink(it->path(), link_error).string().starts_with(prefix)) ++named;
  }
  return {all, named};
}

std::string js_text(const std::string& text) {
  std::string quoted;
  // A JSON string literal is also a valid JavaScript string literal.
  append_json_string(quoted, text);
  return quoted;
}

void write_png(const std::filesystem::path& path, int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    // gdk_pixbuf_save may fail without setting error, so the message falls back.
    const std::string why = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error("cannot write " + path.string() + ": " + why);
  }
}

bool first_run_in_process() {
  static std::atomic<int> runs{0};
  // The atomic increment makes exactly one caller see 0, even across threads.
  return runs++ == 0;
}

std::shared_ptr<void> own_tray_watcher() {
  struct Watcher {
    GDBusConnection* bus = nullptr;
    guint object = 0;
    guint name = 0;
    bool owned = false;
    ~Watcher() {
      if (name != 0) g_bus_unown_name(name);
      if (object != 0) g_dbus_connection_unregister_object(bus, object);
      if (bus != nullptr) g_object_unref(bus);
    }
  };
  static constexpr char kIntrospection[] = R"(<node>
    <interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
      <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <property name="ProtocolVersion" type="i" access="read"/>
    </interface></node>)";
  // Every method call is answered with an empty reply. Reading a property answers host registered
  // = true, version 0, and an empty string list for any other property name.
  static const GDBusInterfaceVTable vtable = {
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
          GDBusMethodInvocation* invocation,
          gpointer) { g_dbus_method_invocation_return_value(invocation, nullptr); },
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
          gpointer) -> GVariant* {
        const std::string property = name;
        if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (property == "ProtocolVersion") return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
      },
      nullptr,
      {}};
  auto watcher = std::make_shared<Watcher>();
  watcher->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // With no session bus, the function answers null. The Watcher destructor releases only the
  // handles that were set.
  if (watcher->bus == nullptr) return nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  watcher->object =
      g_dbus_connection_register_object(watcher->bus, "/StatusNotifierWatcher", info->interfaces[0],
                                        &vtable, nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(info);
  // The name-acquired callback sets `owned`. If the name is not acquired within wait_for's default
  // limit, null is answered and dropping the watcher unregisters everything.
  watcher->name = g_bus_own_name_on_connection(
      watcher->bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; },
      nullptr, &watcher->owned, nullptr);
  if (!wait_for([&] { return watcher->owned; })) return nullptr;
  return watcher;
}

bool load_and_wait(WebKitWebView* view, const std::function<void()>& start) {
  bool loaded = false;
  // Connected before start() runs, so that a load finishing during start() is still seen.
  const gulong handler = g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
      }),
      &loaded);
  start();
  const bool finished = wait_for([&] { return loaded; });
  // Disconnected before returning because the handler writes into this stack frame's `loaded`.
  g_signal_handler_disconnect(view, handler);
  return finished;
}

}  // namespace quorin::desktop::test_support
