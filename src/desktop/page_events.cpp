/*
 * Implements the page's event sink and reduces a URI to its WebKit origin. emit appends each event
 * as a JSON pair to a mutex-guarded queue and schedules at most one pending flush. flush runs on
 * the main loop, takes the whole queue and runs it as one script in the bridge world, but only
 * while the view shows the application's origin.
 */
#include "desktop/page_events.h"

#include "desktop/main_window.h"

namespace quorin::desktop {

std::string origin_of(const char* uri) {
  if (uri == nullptr || *uri == '\0') return {};
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  if (origin == nullptr) return {};
  gchar* text = webkit_security_origin_to_string(origin);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  webkit_security_origin_unref(origin);
  return out;
}

void PageEvents::emit(std::string_view event, const OrderedJson& payload) {
  std::string element = "[";
  append_json_string(element, event);
  element += ',';
  element += to_json_text(payload);
  element += ']';

  bool schedule = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queued_.empty()) queued_ += ',';
    queued_ += element;
    // exchange returns the old flag, so only the first emission since the last flush schedules
    // one.
    schedule = !std::exchange(flush_scheduled_, true);
  }
  if (schedule) run_on_main_loop([this] { flush(); });
}

void PageEvents::attach(WebKitWebView* view) { view_ = view; }

void PageEvents::flush() {
  std::string batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(queued_);
    flush_scheduled_ = false;
  }
  // The queue is already cleared at this point, so events that find no view or another origin are
  // lost.
  if (view_ == nullptr || batch.empty()) return;
  if (origin_of(webkit_web_view_get_uri(view_)) != app_origin_) return;

  std::string script = "globalThis.__quorinRelay && __quorinRelay.events(";
  append_json_string(script, "[" + batch + "]");
  script += ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quorin::desktop
