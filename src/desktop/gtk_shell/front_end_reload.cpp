#include "gtk_shell/front_end_reload.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "gtk_shell/page_events.h"

namespace quorin::desktop {
namespace {

using std::chrono::milliseconds;

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "the program ended it";
  }
  return "unknown reason";
}

}  // namespace

void FrontEndReload::attach(WebKitWebView* view, bool other_documents) {
  view_ = view;
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
  g_signal_connect(view, "destroy", G_CALLBACK(on_destroy), this);
  if (other_documents) g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void FrontEndReload::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                   gpointer self) {
  auto* reload = static_cast<FrontEndReload*>(self);
  const milliseconds delay = reload->load_again();
  fmt::print(stderr, "The window's web process ended ({}): the front end loads again{}.\n",
             reason_text(reason),
             delay.count() > 0 ? fmt::format(" in {} s", (delay.count() + 999) / 1000) : "");
}

// The navigation policy lets the main frame go to a document of its own (about:, data:, blob:)
// only: one of no origin of ours gets the front end back.
void FrontEndReload::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* reload = static_cast<FrontEndReload*>(self);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (origin_of(webkit_web_view_get_uri(view)) == reload->app_origin_) return;
  reload->load_again();
}

void FrontEndReload::on_destroy(WebKitWebView*, gpointer self) {
  auto* reload = static_cast<FrontEndReload*>(self);
  reload->view_ = nullptr;
  reload->due_at_.reset();
  if (reload->due_ != 0) g_source_remove(std::exchange(reload->due_, 0));
}

milliseconds FrontEndReload::load_again() {
  const auto now = env_->now();
  while (!loads_.empty() && now - loads_.front() >= kReloadWindow) loads_.pop_front();
  const milliseconds delay =
      loads_.size() < kQuickReloads
          ? milliseconds(0)
          : std::chrono::ceil<milliseconds>(loads_.front() + kReloadWindow - now);
  if (!due_at_ && view_ != nullptr) {
    due_at_ = now + delay;
    // Never from within the signal: the view finishes with its old process or load first.
    check_due_later();
  }
  return delay;
}

// The load waits on the env's clock, looked at every kDueCheck until it is due.
void FrontEndReload::check_due_later() {
  const auto left = std::chrono::ceil<milliseconds>(*due_at_ - env_->now());
  const milliseconds wait = std::clamp(left, milliseconds(0), kDueCheck);
  due_ = g_timeout_add(static_cast<guint>(wait.count()), on_due, this);
}

gboolean FrontEndReload::on_due(gpointer self) {
  auto* reload = static_cast<FrontEndReload*>(self);
  reload->due_ = 0;
  const auto now = reload->env_->now();
  if (now < *reload->due_at_) {
    reload->check_due_later();
    return G_SOURCE_REMOVE;
  }
  reload->due_at_.reset();
  reload->loads_.push_back(now);
  if (reload->view_ != nullptr) webkit_web_view_load_uri(reload->view_, reload->page_url_.c_str());
  return G_SOURCE_REMOVE;
}

}  // namespace quorin::desktop
