#pragma once
// The road of the page's calls, from the call to its answer: `window.quorin` in the page (invoke,
// listen, convertFileSrc), the relay that carries its calls to the message handler, the handler,
// the turn of each call, the flush of page events before each answer, and the answer's way back
// as text or as bytes (byte_answers.h).
//
// Who may call: only the main frame of a page on the application's own origin (scheme, host and
// port) gets the bridge. The handler lives in an isolated script world, so no other frame or
// world can see it; the relay in that world talks to the page's `window.quorin` through DOM
// events that carry JSON text. Both scripts (bridge_relay.js, bridge_page.js, compiled in) check
// the full origin before they install anything, and the handler checks the origin of the view's
// page again before it takes a call.
//
// What is held for one page, in bytes, whatever it asks: the relay posts at most
// kMaxCallsPosted calls at once (and beside the first at most kMaxPostedCallsLength units of
// their text); the rest wait in the page, as its own. A call posted waits here as a call, and
// runs once fewer than kMaxCallsRunning calls run and less than kMaxAnswerBytesWaiting bytes of
// answers wait to go, so answers are made about as fast as they can go, not all at once.
// Answers go in the order they are made; an answer as bytes waits for its turn
// (kMaxByteAnswersHeld) and every later answer waits behind it.
//
// A page that has gone (its web process ended, or the main frame committed another document)
// loses its calls: those that wait are dropped before they run, and the answers of those that
// run are dropped when they come.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/json.h"
#include "core/json_text.h"
#include "core/result.h"
#include "gtk_shell/byte_answers.h"
#include "gtk_shell/page_events.h"
#include "shell/app_handle.h"

namespace quorin::desktop {

// Answers one call with the answer's JSON text, which goes to the page as it is; callable from any
// thread, once. Dropped without being called, it answers "The command did not answer.".
using BridgeReply = std::function<void(Result<JsonText>)>;
// Serves one call on the main thread. `args` is an object (empty when the page sent none).
using BridgeDispatch =
    std::function<void(const std::string& command, OrderedJson args, BridgeReply reply)>;

// What the road holds for one page at most (benchmarks may widen them before the shell starts;
// SIZE_MAX: no bound, every call runs as it comes).
struct CallRoadBounds {
  size_t calls_posted = 64;                       // by the relay, not answered yet
  size_t posted_length = 16 * 1024 * 1024;        // UTF-16 units of their text, beside the first
  size_t calls_running = 8;                       // started here, not answered yet
  size_t answer_bytes_waiting = 8 * 1024 * 1024;  // of answers made, waiting to go
};
void set_call_road_bounds(const CallRoadBounds& bounds);
const CallRoadBounds& call_road_bounds();

// Tests and benchmarks: the calls that wait to run and the answers made that wait to go, now, and
// the calls that have started to run in this process.
size_t calls_waiting_to_run();
size_t answers_waiting_to_go();
uint64_t calls_started();

class CallRoad {
 public:
  // `bytes` and `events` must outlive the road, which lives until the process ends.
  CallRoad(const AppHandle& app, std::string app_origin, BridgeDispatch dispatch,
           ByteAnswers* bytes, PageEvents* events);
  CallRoad(const CallRoad&) = delete;
  CallRoad& operator=(const CallRoad&) = delete;
  ~CallRoad();

  // Installs the scripts and the handler into the view's content manager. Call before the first
  // page loads.
  void install(WebKitUserContentManager* content);
  // Listens to the application's main web view for the ends of its pages.
  void attach(WebKitWebView* view);

  // Any thread: the answer of the running call `number`; dropped when its page has gone.
  void take_answer(uint64_t number, std::string text);

 private:
  class PageReply;
  // A call that waits to run.
  struct Call {
    std::unique_ptr<PageReply> reply;
    std::string command;
    OrderedJson args;
  };
  // An answer made, that waits to go.
  struct Answer {
    std::unique_ptr<PageReply> reply;
    std::string text;      // {"ok":…} or {"err":…}; the message of a refusal
    bool refusal = false;  // of a call that is no call: its reply is an error, not a value
  };

  static gboolean on_message(WebKitUserContentManager* content, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);

  void run_calls();
  void answer_on_main_loop(uint64_t number, std::string text);
  void line_up(Answer answer);
  void send_answers();
  bool send_as_bytes(PageReply& reply, const std::string& text);
  void page_gone();
  void count();

  const AppHandle app_;
  const std::string app_origin_;
  const BridgeDispatch dispatch_;
  ByteAnswers* const bytes_;
  PageEvents* const events_;

  // Main thread only.
  std::deque<Call> calls_;
  std::unordered_map<uint64_t, std::unique_ptr<PageReply>> running_;  // by the call's number
  uint64_t next_number_ = 0;
  std::deque<Answer> answers_;
  size_t answer_bytes_ = 0;
  bool running_calls_ = false;  // inside run_calls(): a call answered at once does not recurse
  uint64_t next_token_ = 0;     // of answers sent as bytes
};

}  // namespace quorin::desktop
