#pragma once
// The event sink of the desktop shell: events from any thread reach the page's listeners in
// emission order. Emissions are queued under one lock; one main-loop turn flushes the whole queue
// to the page as a single script evaluation, so a burst costs one evaluation, not one each.
//
// Events emitted while the page is not on the application's origin (loading, or never) are
// dropped: nobody listens there.

#include <mutex>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/app_handle.h"

namespace quorin::desktop {

// The isolated script world of the bridge, where the relay that hands events to the page runs.
inline constexpr char kBridgeWorld[] = "quorin";

class PageEvents final : public EventSink {
 public:
  explicit PageEvents(std::string app_origin) : app_origin_(std::move(app_origin)) {}

  void emit(std::string_view event, const OrderedJson& payload) override;

  // Main thread: the view that events go to (null detaches it).
  void attach(WebKitWebView* view);

 private:
  void flush();

  const std::string app_origin_;
  WebKitWebView* view_ = nullptr;  // main thread only
  std::mutex mutex_;
  std::string queued_;  // JSON array elements [name,payload], comma-separated
  bool flush_scheduled_ = false;
};

// The origin ("scheme://host[:port]") of a URL as WebKit sees it, or "" for none.
std::string origin_of(const char* uri);

}  // namespace quorin::desktop
