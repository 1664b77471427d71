#pragma once
// Brings the front end back into the window. When the view's web process ends (killed, crashed,
// out of memory) WebKit leaves the view blank for good, and a page that sent its main frame to a
// document of no origin of ours (about:blank) has no bridge and no way back: both load the
// front end again. At most kQuickReloads loads happen within kReloadWindow; one more waits until
// the oldest of them is kReloadWindow old, so a page that crashes as soon as it loads is loaded a
// few times a half minute instead of in a loop. Time is the env's (a test's may run faster).

#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "core/env.h"

namespace quorin::desktop {

class FrontEndReload {
 public:
  static constexpr size_t kQuickReloads = 3;
  static constexpr std::chrono::seconds kReloadWindow{30};

  // How often a load that waits looks at the env's clock.
  static constexpr std::chrono::milliseconds kDueCheck{100};

  FrontEndReload(std::string page_url, std::string app_origin, std::shared_ptr<const Env> env)
      : page_url_(std::move(page_url)), app_origin_(std::move(app_origin)), env_(std::move(env)) {}

  // Main thread, once per view. `other_documents`: also bring the front end back from a main
  // frame document of another origin (off where a test lets foreign pages in).
  void attach(WebKitWebView* view, bool other_documents);

 private:
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_destroy(WebKitWebView* view, gpointer self);
  static gboolean on_due(gpointer self);
  // Schedules one load of the front end (none when one is due already); answers its delay.
  std::chrono::milliseconds load_again();
  void check_due_later();

  const std::string page_url_;
  const std::string app_origin_;
  const std::shared_ptr<const Env> env_;
  // Main thread only.
  WebKitWebView* view_ = nullptr;
  std::deque<Env::Clock::time_point> loads_;      // of the last kReloadWindow
  std::optional<Env::Clock::time_point> due_at_;  // of the load scheduled
  guint due_ = 0;
};

}  // namespace quorin::desktop
