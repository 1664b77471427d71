#include "gtk_shell/call_road.h"

#include <fmt/format.h>

#include <atomic>
#include <optional>
#include <utility>

#include "bridge_scripts.h"
#include "gtk_shell/bridge_call.h"
#include "gtk_shell/main_window.h"
#include "gtk_shell/page_lifetime.h"

namespace quorin::desktop {
namespace {

CallRoadBounds bounds;  // set before the shell starts
std::atomic<size_t> calls_waiting{0};
std::atomic<size_t> answers_waiting{0};
std::atomic<uint64_t> started{0};

constexpr char kNotAnswered[] = "The command did not answer.";

// Puts `with` in place of every `word` of a script.
void replace(std::string& text, std::string_view word, std::string_view with) {
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + with.size())) {
    text.replace(at, word.size(), with);
  }
}

std::string js_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// A bound of the relay as a JavaScript number (SIZE_MAX: none).
std::string js_bound(size_t bound) {
  return bound == SIZE_MAX ? "Infinity" : std::to_string(bound);
}

// A call longer than the handler reads in bytes is longer in UTF-16 units too, so the relay
// refuses it before it parses or posts it; the handler checks the bytes of what is posted.
std::string relay_script(const std::string& origin) {
  std::string text = kBridgeRelayScript;
  replace(text, "ORIGIN", js_string(origin));
  replace(text, "MAX_CALL_LENGTH", std::to_string(kMaxJsonMessageBytes));
  replace(text, "CALL_TOO_LARGE", js_string(call_too_large_message()));
  replace(text, "MAX_CALLS_POSTED", js_bound(bounds.calls_posted));
  replace(text, "MAX_POSTED_LENGTH", js_bound(bounds.posted_length));
  return text;
}

std::string page_script(const std::string& origin) {
  std::string text = kBridgePageScript;
  replace(text, "ORIGIN", js_string(origin));
  return text;
}

// {"ok":...} around the answer's text, in the answer's own buffer (usually with room to spare).
std::string answer_text(Result<JsonText>& result) {
  std::string text;
  if (result) {
    text = std::move(*result).take();
    text.insert(0, R"({"ok":)");
    text += "}";
  } else {
    text = R"({"err":)";
    append_json_string(text, result.error());
    text += "}";
  }
  return text;
}

std::string allow_pattern(const std::string& origin) {
  // Allow-list patterns cannot name a port; the scripts check the full origin themselves.
  const auto scheme_end = origin.find("://");
  std::string host = origin.substr(scheme_end + 3);
  if (host.starts_with('[')) {
    host = host.substr(0, host.find(']') + 1);
  } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
    host.resize(colon);
  }
  return origin.substr(0, scheme_end) + "://" + host + "/*";
}

// The reply a running call's body holds: answers once, from any thread; dropped unanswered, it
// answers that the command did not, so that no call holds its place for good.
class ReplyOnce {
 public:
  ReplyOnce(CallRoad* road, uint64_t number) : road_(road), number_(number) {}
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ~ReplyOnce() {
    if (!answered_.exchange(true)) {
      Result<JsonText> missing = fail(kNotAnswered);
      road_->take_answer(number_, answer_text(missing));
    }
  }
  void operator()(Result<JsonText> result) {
    if (answered_.exchange(true)) return;
    road_->take_answer(number_, answer_text(result));
  }

 private:
  CallRoad* const road_;
  const uint64_t number_;
  std::atomic<bool> answered_{false};
};

}  // namespace

void set_call_road_bounds(const CallRoadBounds& wanted) { bounds = wanted; }
const CallRoadBounds& call_road_bounds() { return bounds; }
size_t calls_waiting_to_run() { return calls_waiting; }
size_t answers_waiting_to_go() { return answers_waiting; }
uint64_t calls_started() { return started; }

// One call's script-message reply and the context its value is made in, from the call until it
// is answered; main thread only. The value is made in the context of the message it answers:
// WebKit hands the value to that context's page, and a value of another context (a standalone
// one) corrupts its heap.
class CallRoad::PageReply {
 public:
  // Takes a reference to each.
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context, std::optional<int64_t> call_id)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        call_id_(call_id) {}
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  ~PageReply() {
    if (reply_ != nullptr) {
      // Not answered: its document has gone.
      webkit_script_message_reply_return_error_message(reply_, "The page that asked has gone.");
      webkit_script_message_reply_unref(reply_);
    }
    g_object_unref(context_);
  }

  // The id the page gave its call, when it gave an integer one.
  const std::optional<int64_t>& call_id() const { return call_id_; }

  void send_text(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
  }
  void send_error(const std::string& message) {
    webkit_script_message_reply_return_error_message(reply_, message.c_str());
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  const std::optional<int64_t> call_id_;
};

CallRoad::CallRoad(const AppHandle& app, std::string app_origin, BridgeDispatch dispatch,
                   ByteAnswers* bytes, PageEvents* events)
    : app_(app),
      app_origin_(std::move(app_origin)),
      dispatch_(std::move(dispatch)),
      bytes_(bytes),
      events_(events) {
  if (bytes_ != nullptr) {
    bytes_->on_room([this] {
      send_answers();
      run_calls();
    });
  }
}

CallRoad::~CallRoad() = default;

void CallRoad::install(WebKitUserContentManager* content) {
  const std::string pattern = allow_pattern(app_origin_);
  const gchar* allow[] = {pattern.c_str(), nullptr};
  const std::string relay = relay_script(app_origin_);
  const std::string page = page_script(app_origin_);

  WebKitUserScript* relay_script = webkit_user_script_new_for_world(
      relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
  WebKitUserScript* page_script =
      webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, relay_script);
  webkit_user_content_manager_add_script(content, page_script);
  webkit_user_script_unref(relay_script);
  webkit_user_script_unref(page_script);

  g_signal_connect(content, "script-message-with-reply-received::quorin", G_CALLBACK(on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorin",
                                                                         kBridgeWorld);
}

void CallRoad::attach(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

gboolean CallRoad::on_message(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer self) {
  auto* road = static_cast<CallRoad*>(self);
  WebKitWebView* view = main_web_view(road->app_);
  if (view == nullptr || origin_of(webkit_web_view_get_uri(view)) != road->app_origin_) {
    webkit_script_message_reply_return_error_message(reply, "The page may not call commands.");
    return TRUE;
  }
  gchar* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  auto call = read_bridge_call(raw != nullptr ? raw : "");
  g_free(raw);
  auto page_reply = std::make_unique<PageReply>(reply, jsc_value_get_context(value),
                                                call ? call->id : std::nullopt);
  // The relay never posts more calls than that at once; only a web process not ours would.
  if (call && road->calls_.size() >= bounds.calls_posted) {
    call = fail("Too many calls wait for their turn.");
  }
  if (!call) {
    road->line_up({std::move(page_reply), call.error(), true});
    road->send_answers();
    return TRUE;
  }
  road->calls_.push_back({std::move(page_reply), std::move(call->command), std::move(call->args)});
  road->count();
  road->run_calls();
  return TRUE;
}

// A call runs while few enough run and few enough answers wait to go; one that is answered at
// once is answered within this loop.
void CallRoad::run_calls() {
  if (std::exchange(running_calls_, true)) return;
  while (!calls_.empty() && running_.size() < bounds.calls_running &&
         answer_bytes_ < bounds.answer_bytes_waiting) {
    Call call = std::move(calls_.front());
    calls_.pop_front();
    const uint64_t number = ++next_number_;
    running_.emplace(number, std::move(call.reply));
    ++started;
    count();
    auto once = std::make_shared<ReplyOnce>(this, number);
    dispatch_(call.command, std::move(call.args),
              [once = std::move(once)](Result<JsonText> result) { (*once)(std::move(result)); });
  }
  running_calls_ = false;
}

void CallRoad::take_answer(uint64_t number, std::string text) {
  if (!g_main_context_is_owner(g_main_context_default())) {
    run_on_main_loop([this, number, text = std::move(text)]() mutable {
      answer_on_main_loop(number, std::move(text));
    });
    return;
  }
  answer_on_main_loop(number, std::move(text));
}

void CallRoad::answer_on_main_loop(uint64_t number, std::string text) {
  const auto running = running_.find(number);
  if (running == running_.end()) return;  // its page has gone
  std::unique_ptr<PageReply> reply = std::move(running->second);
  running_.erase(running);
  // What the command emitted is queued for a later turn of the main loop; it goes first.
  if (events_ != nullptr) events_->flush();
  line_up({std::move(reply), std::move(text)});
  send_answers();
  run_calls();
}

void CallRoad::line_up(Answer answer) {
  answer_bytes_ += answer.text.size();
  answers_.push_back(std::move(answer));
  count();
}

// Answers go in the order they were made: while a large one waits for its turn, so does every
// answer after it.
void CallRoad::send_answers() {
  while (!answers_.empty()) {
    Answer& answer = answers_.front();
    const bool as_bytes = !answer.refusal && bytes_ != nullptr &&
                          answer.reply->call_id().has_value() &&
                          bytes_->goes_as_bytes(answer.text.size());
    if (as_bytes && !bytes_->has_room()) break;
    if (answer.refusal) {
      answer.reply->send_error(answer.text);
    } else if (!as_bytes || !send_as_bytes(*answer.reply, answer.text)) {
      answer.reply->send_text(answer.text);
    }
    answer_bytes_ -= answer.text.size();
    answers_.pop_front();
  }
  count();
}

// The bytes go first and the reply only names them; false (nothing sent) where the view shows
// no page of ours or no memfd could be made, so that the answer goes as text.
bool CallRoad::send_as_bytes(PageReply& reply, const std::string& text) {
  WebKitWebView* view = main_web_view(app_);
  if (view == nullptr || origin_of(webkit_web_view_get_uri(view)) != app_origin_) return false;
  const uint64_t token = ++next_token_;
  // The page's event as the relay hands it on: the call's id, then the answer's keys.
  const std::string head = fmt::format(R"({{"id":{},)", *reply.call_id());
  if (!bytes_->send(view, token, head, std::string_view(text).substr(1))) return false;
  reply.send_text(fmt::format(R"({{"bytes":{}}})", token));
  return true;
}

// The main frame committed another document: what the one before asked is not served.
void CallRoad::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<CallRoad*>(self)->page_gone();
}

void CallRoad::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                         gpointer self) {
  static_cast<CallRoad*>(self)->page_gone();
}

// Its calls are dropped before they run, its answers before they go, and the answers of its
// calls still running when they come; each reply is refused to the document that has gone.
void CallRoad::page_gone() {
  calls_.clear();
  running_.clear();
  answers_.clear();
  answer_bytes_ = 0;
  count();
  if (auto lifetime = app_.state<PageLifetime>()) lifetime->page_gone();
}

void CallRoad::count() {
  calls_waiting = calls_.size();
  answers_waiting = answers_.size();
}

}  // namespace quorin::desktop
