#pragma once
// Brings the front end back into the window. When the view's web process ends (killed, crashed,
// out of memory) WebKit leaves the view blank for good, and a page that sent its main frame to a
// document of no origin of ours (about:blank) has no bridge and no way back: both load the
// front end again. At most kQuickReloads loads happen within kReloadWindow; one more waits until
// the oldest of them is kReloadWindow old, so a page that crashes as soon as it loads is loaded a
// few times a half minute instead of in a loop.

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace quorin::desktop {

class FrontEndReload {
 public:
  static constexpr size_t kQuickReloads = 3;
  static constexpr std::chrono::seconds kReloadWindow{30};

  FrontEndReload(std::string page_url, std::string app_origin)
      : page_url_(std::move(page_url)), app_origin_(std::move(app_origin)) {}

  // Main thread, once per view. `other_documents`: also bring the front end back from a main
  // frame document of another origin (off where a test lets foreign pages in).
  void attach(WebKitWebView* view, bool other_documents);

  // How many of the view's web processes have ended: what a call of an ended one asked for is
  // not answered.
  uint64_t ended_processes() const { return ended_; }

 private:
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_destroy(WebKitWebView* view, gpointer self);
  static gboolean on_due(gpointer self);
  // Schedules one load of the front end (none when one is due already); answers its delay.
  std::chrono::milliseconds load_again();

  const std::string page_url_;
  const std::string app_origin_;
  // Main thread only.
  WebKitWebView* view_ = nullptr;
  uint64_t ended_ = 0;
  std::deque<std::chrono::steady_clock::time_point> loads_;  // of the last kReloadWindow
  guint due_ = 0;
};

}  // namespace quorin::desktop
