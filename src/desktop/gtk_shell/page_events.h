#pragma once
// The event sink of the desktop shell: events from any thread reach the page's listeners in
// emission order. Emissions are queued under one lock; one main-loop turn flushes the whole queue
// to the page as a single script evaluation, so a burst costs one evaluation, not one each.
//
// Events emitted while the page starts up are kept for it. From the start of a page's load
// until kStartUpListening after it has finished loading, an event whose name the page does not
// listen for yet is kept (at most kKeptPerName of one name and kKeptBytes in all, the oldest
// going first); the first listener of that name registered in that time receives the kept ones,
// in order, and only it. After that time the kept events are dropped and every event goes to the
// page as it comes. Events flushed while the page is not on the application's origin are dropped.

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace quorin::desktop {

// The isolated script world of the bridge, where the relay that hands events to the page runs.
inline constexpr char kBridgeWorld[] = "quorin";

class PageEvents final : public EventSink {
 public:
  static constexpr std::chrono::seconds kStartUpListening{10};
  static constexpr size_t kKeptPerName = 256;
  static constexpr size_t kKeptBytes = 4 * 1024 * 1024;

  explicit PageEvents(std::string app_origin) : app_origin_(std::move(app_origin)) {}

  void emit(std::string_view event, const OrderedJson& payload) override;

  // Main thread: the view that events go to (null detaches it). Its loads start and end the
  // time in which events are kept.
  void attach(WebKitWebView* view);

  // Main thread: the page registered a listener of `event` (`handler` is its id, 0 for none).
  // From now on the page's events of that name go to it at once; what was kept of that name
  // goes to this listener.
  void listened(const std::string& event, uint64_t handler);

  // Main thread: hands what is queued to the page now, not on a later turn of the main loop. The
  // bridge calls it before each answer, so the events a command sent reach the page before its
  // answer does.
  void flush();

 private:
  // One event: its name and the JSON array elements `"name",payload`.
  struct Event {
    std::string name;
    std::string element;
  };

  void keep(Event event);
  std::deque<Event>::iterator forget(std::deque<Event>::iterator kept);
  void send(const std::string& batch);  // comma-separated JSON arrays
  void load_changed(WebKitLoadEvent event);
  void stop_keeping();

  const std::string app_origin_;
  std::mutex mutex_;
  std::vector<Event> queued_;     // under mutex_
  bool flush_scheduled_ = false;  // under mutex_

  // Main thread only.
  WebKitWebView* view_ = nullptr;
  gulong load_handler_ = 0;
  bool starting_up_ = true;  // the page is loading, or loaded less than kStartUpListening ago
  guint start_up_timer_ = 0;
  std::set<std::string> listened_;  // names the starting page listens for
  std::deque<Event> kept_;
  std::map<std::string, size_t> kept_per_name_;
  size_t kept_bytes_ = 0;
};

// The origin ("scheme://host[:port]") of a URL as WebKit sees it, or "" for none.
std::string origin_of(const char* uri);

}  // namespace quorin::desktop
