/*
 * Delivers events to the page, one script evaluation per flush. emit queues each event under the
 * lock and posts a single flush; flush drains the queue, keeps what the starting page does not
 * listen for yet, and sends the rest. Loads open the start-up window, a timer closes it through
 * stop_keeping, and listened releases the kept events of one name.
 */
#include "gtk_shell/page_events.h"

#include <algorithm>

#include "gtk_shell/main_window.h"

namespace quorin::desktop {

// Null or empty input, and URIs WebKit cannot make an origin of, give an empty string; WebKit's
// string and origin are freed before returning.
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
  Event element{std::string(event), {}};
  append_json_string(element.element, event);
  element.element += ',';
  element.element += to_json_text(payload);

  bool schedule = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(std::move(element));
    // Only the emitter that flips flush_scheduled_ from false posts a flush, so a burst between
    // flushes posts one; flush clears the flag under the lock.
    schedule = !std::exchange(flush_scheduled_, true);
  }
  if (schedule) run_on_main_loop([this] { flush(); });
}

void PageEvents::attach(WebKitWebView* view) {
  // The old view's handler is disconnected first, so re-attaching never leaves two load-changed
  // handlers calling into this object.
  if (view_ != nullptr && load_handler_ != 0) g_signal_handler_disconnect(view_, load_handler_);
  view_ = view;
  load_handler_ = 0;
  if (view_ == nullptr) return;
  load_handler_ = g_signal_connect(
      view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        static_cast<PageEvents*>(data)->load_changed(event);
      }),
      this);
}

void PageEvents::load_changed(WebKitLoadEvent event) {
  // A new load cancels any pending start-up timer and forgets the listened names; kept events stay
  // for the new page.
  if (event == WEBKIT_LOAD_STARTED) {
    // A new page: nothing listens yet.
    if (start_up_timer_ != 0) g_source_remove(std::exchange(start_up_timer_, 0));
    starting_up_ = true;
    listened_.clear();
  } else if (event == WEBKIT_LOAD_FINISHED && starting_up_ && start_up_timer_ == 0) {
    // Armed only once per load: on finish, while still starting up, and only when no timer is
    // pending.
    start_up_timer_ = g_timeout_add_seconds(
        static_cast<guint>(kStartUpListening.count()),
        +[](gpointer data) -> gboolean {
          auto* events = static_cast<PageEvents*>(data);
          events->start_up_timer_ = 0;
          events->stop_keeping();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

void PageEvents::stop_keeping() {
  flush();  // what is queued still counts as emitted during the start-up
  starting_up_ = false;
  listened_.clear();
  kept_.clear();
  kept_per_name_.clear();
  kept_bytes_ = 0;
}

void PageEvents::flush() {
  std::vector<Event> events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events.swap(queued_);
    flush_scheduled_ = false;
  }
  std::string batch;
  for (auto& event : events) {
    if (starting_up_ && !listened_.contains(event.name)) {
      keep(std::move(event));
      continue;
    }
    if (!batch.empty()) batch += ',';
    batch += '[';
    batch += event.element;
    batch += ']';
  }
  send(batch);
}

void PageEvents::keep(Event event) {
  // Example: the 257th kept event of one name first drops that name's oldest; then the oldest
  // events of any name go until the total is at most kKeptBytes.
  if (++kept_per_name_[event.name] > kKeptPerName) {
    const auto oldest =
        std::ranges::find_if(kept_, [&](const Event& kept) { return kept.name == event.name; });
    forget(oldest);
  }
  kept_bytes_ += event.element.size();
  kept_.push_back(std::move(event));
  while (kept_bytes_ > kKeptBytes) forget(kept_.begin());
}

std::deque<PageEvents::Event>::iterator PageEvents::forget(std::deque<Event>::iterator kept) {
  kept_bytes_ -= kept->element.size();
  // The count is there because keep counted every kept event; a name's entry is erased when its
  // last kept event goes.
  if (const auto count = kept_per_name_.find(kept->name); --count->second == 0) {
    kept_per_name_.erase(count);
  }
  return kept_.erase(kept);
}

void PageEvents::listened(const std::string& event, uint64_t handler) {
  if (!starting_up_) return;
  flush();  // earlier emissions of the name are kept first, so they arrive in order
  listened_.insert(event);
  std::string batch;
  for (auto kept = kept_.begin(); kept != kept_.end();) {
    if (kept->name != event) {
      ++kept;
      continue;
    }
    if (!batch.empty()) batch += ',';
    batch += '[' + kept->element;
    // The handler id as a third array element sends this kept event to that one listener.
    if (handler != 0) batch += ',' + std::to_string(handler);  // for that listener only
    batch += ']';
    kept = forget(kept);
  }
  send(batch);
}

void PageEvents::send(const std::string& batch) {
  if (view_ == nullptr || batch.empty()) return;
  // A page off the application's origin gets nothing: the batch is dropped, not queued again.
  if (origin_of(webkit_web_view_get_uri(view_)) != app_origin_) return;

  // When the relay is absent the script does nothing; the batch is passed as one JSON string and
  // runs in kBridgeWorld with no result callback.
  std::string script = "globalThis.__quorinRelay && __quorinRelay.events(";
  append_json_string(script, "[" + batch + "]");
  script += ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quorin::desktop
