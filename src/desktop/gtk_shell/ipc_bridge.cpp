#include "gtk_shell/ipc_bridge.h"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "gtk_shell/bridge_call.h"
#include "gtk_shell/front_end_reload.h"
#include "gtk_shell/main_window.h"
#include "gtk_shell/page_events.h"

namespace quorin::desktop {
namespace {

// Runs in the isolated world of the top frame: carries calls to the handler and events and
// answers back to the page, as JSON text in DOM events (text crosses worlds unchanged).
constexpr char kRelayScript[] = R"js((() => {
  if (window.top !== window || location.origin !== ORIGIN) return;
  const handler = window.webkit && window.webkit.messageHandlers.quorin;
  if (!handler) return;
  const send = (type, text) => document.dispatchEvent(new CustomEvent(type, {detail: text}));
  // The id of a call read without parsing it: the page's own calls start with it.
  const leadingId = (text) => {
    const head = /^\{"id":(\d{1,16})[,}]/.exec(text.slice(0, 32));
    return head ? Number(head[1]) : undefined;
  };
  document.addEventListener('quorin:call', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    let id;
    if (text.length > MAX_CALL_LENGTH) {
      id = leadingId(text);
      if (Number.isSafeInteger(id)) send('quorin:answer', JSON.stringify({id, err: CALL_TOO_LARGE}));
      return;
    }
    // Text nested deeper than this parser goes (a RangeError) is the handler's to refuse.
    try { id = JSON.parse(text).id; } catch (error) {
      if (!(error instanceof RangeError)) return;
      id = leadingId(text);
    }
    if (!Number.isSafeInteger(id)) return;
    handler.postMessage(text).then(
      (answer) => {
        if (!answer.startsWith('{"bytes":')) { answerWith(id, answer); return; }
        // The answer comes as bytes from the web extension, before or after this reply.
        const token = JSON.parse(answer).bytes;
        if (early.has(token)) { const array = early.get(token); early.delete(token); decode(id, array); }
        else due.set(token, id);
      },
      (error) => send('quorin:answer', JSON.stringify({id, err: String(error && error.message || error)})));
  });
  // Answers sent as bytes, by token: calls still waiting for theirs, and bytes that came first.
  // Bytes nobody asked for (a call of the document before a navigation) go after a while.
  const due = new Map();
  const early = new Map();
  const decoder = new TextDecoder();
  const answerWith = (id, text) => send('quorin:answer', '{"id":' + id + ',' + text.slice(1));
  // The bytes hold the whole answer event, {"id":…,"ok":…}, for the id of the call they answer.
  const decode = (id, array) => {
    const text = array instanceof Uint8Array ? decoder.decode(array) : '';
    if (text.startsWith('{"id":' + id + ',')) send('quorin:answer', text);
    else send('quorin:answer', JSON.stringify({id, err: 'The answer could not be read.'}));
  };
  const bytes = (token, array) => {
    if (!Number.isSafeInteger(token)) return;
    if (due.has(token)) { const id = due.get(token); due.delete(token); decode(id, array); return; }
    early.set(token, array);
    setTimeout(() => early.delete(token), 2000);
  };
  Object.defineProperty(globalThis, '__quorinRelay', {
    value: Object.freeze({events: (text) => send('quorin:events', text), bytes}),
  });
})();)js";

// Runs in the page's own world of the top frame: the API the front end uses.
constexpr char kPageScript[] = R"js((() => {
  if (window.top !== window || location.origin !== ORIGIN) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  document.addEventListener('quorin:answer', (event) => {
    if (typeof event.detail !== 'string') return;
    const answer = JSON.parse(event.detail);
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if ('ok' in answer) call.resolve(answer.ok); else call.reject(answer.err);
  });
  document.addEventListener('quorin:events', (event) => {
    if (typeof event.detail !== 'string') return;
    // An element with a third entry is for that listener alone (events kept for it).
    for (const [name, payload, only] of JSON.parse(event.detail)) {
      for (const [id, listener] of [...listeners]) {
        if (listener.event !== name || !listeners.has(id)) continue;
        if (only !== undefined && only !== id) continue;
        try { listener.handler({event: name, id, payload}); } catch (error) { console.error(error); }
      }
    }
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, {resolve, reject});
    let text;
    try { text = JSON.stringify({id, cmd: String(cmd), args: args === undefined ? {} : args}); }
    catch (error) { pending.delete(id); reject(String(error)); return; }
    document.dispatchEvent(new CustomEvent('quorin:call', {detail: text}));
  });
  const listen = (event, handler) => {
    const id = nextId++;
    listeners.set(id, {event: String(event), handler});
    return invoke('plugin:event|listen', {event: String(event), handler: id}).then(
      () => () => { listeners.delete(id); invoke('plugin:event|unlisten', {event: String(event), eventId: id}).catch(() => {}); },
      (error) => { listeners.delete(id); throw error; });
  };
  const convertFileSrc = (path) => 'asset://localhost/' + encodeURIComponent(String(path));
  Object.defineProperty(window, 'quorin', {
    value: Object.freeze({invoke, listen, convertFileSrc}), enumerable: true,
  });
})();)js";

struct BridgeState {
  AppHandle app;
  std::string app_origin;
  BridgeDispatch* dispatch;
  ByteAnswers* bytes;
  const FrontEndReload* reload;
  PageEvents* events;
  uint64_t next_token = 0;  // of answers sent as bytes; main thread only
};

// One call's reply and the context its value is made in, from the call until it is answered; on
// the main thread only. The answer's value is made in the context of the message it answers:
// WebKit hands the value to that context's page, and a value of another context (a standalone
// one) corrupts its heap.
class PendingReply {
 public:
  // Takes over a reference to each.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, uint64_t process)
      : reply_(reply), context_(context), process_(process) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (reply_ != nullptr) {
      // Not answered: its document has gone with its web process.
      webkit_script_message_reply_return_error_message(reply_, "The page that asked has gone.");
      webkit_script_message_reply_unref(reply_);
    }
    g_object_unref(context_);
  }

  uint64_t process() const { return process_; }  // the web process it came from

  void answer(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  const uint64_t process_;
};

std::string with_origin(const char* script, const std::string& origin) {
  std::string quoted;
  append_json_string(quoted, origin);
  std::string text = script;
  const auto at = text.find("ORIGIN");
  text.replace(at, 6, quoted);
  return text;
}

// A call longer than the handler reads in bytes is longer in UTF-16 units too, so the relay
// refuses it before it parses or posts it; the handler checks the bytes of what is posted.
std::string relay_script(const std::string& origin) {
  std::string text = with_origin(kRelayScript, origin);
  std::string message;
  append_json_string(message, call_too_large_message());
  text.replace(text.find("MAX_CALL_LENGTH"), 15, std::to_string(kMaxJsonMessageBytes));
  text.replace(text.find("CALL_TOO_LARGE"), 14, message);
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

bool page_has_ended(const BridgeState& state, const PendingReply& reply) {
  return state.reload != nullptr && state.reload->ended_processes() != reply.process();
}

// A large answer goes to the relay as bytes, when the page's web process may take one more, and
// the reply only names it.
void answer_in_turn(BridgeState& state, PendingReply& reply, int64_t call_id,
                    const std::string& text) {
  if (page_has_ended(state, reply)) return;
  if (state.bytes->takes(text.size())) {
    WebKitWebView* view = main_web_view(state.app);
    const uint64_t token = ++state.next_token;
    // The page's event as the relay hands it on: the call's id, then the answer's keys.
    const std::string head = fmt::format(R"({{"id":{},)", call_id);
    if (view != nullptr && origin_of(webkit_web_view_get_uri(view)) == state.app_origin &&
        state.bytes->send(view, token, head, std::string_view(text).substr(1))) {
      reply.answer(fmt::format(R"({{"bytes":{}}})", token));
      return;
    }
  }
  reply.answer(text);
}

// Answers for a web process that has ended are dropped: its document is gone. While large
// answers wait for their turn, small ones wait behind them, so answers keep their order.
void answer(BridgeState& state, std::shared_ptr<PendingReply> reply, std::optional<int64_t> call_id,
            std::shared_ptr<const std::string> text) {
  if (page_has_ended(state, *reply)) return;
  // What the command emitted is queued for a later turn of the main loop; it goes first.
  if (state.events != nullptr) state.events->flush();
  if (state.bytes != nullptr && call_id && state.bytes->takes(text->size())) {
    state.bytes->in_turn([state = &state, reply, id = *call_id, text] {
      answer_in_turn(*state, *reply, id, *text);
    });
  } else if (state.bytes != nullptr && state.bytes->has_waiting()) {
    state.bytes->in_turn([state = &state, reply, text] {
      if (!page_has_ended(*state, *reply)) reply->answer(*text);
    });
  } else {
    reply->answer(*text);
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* state = static_cast<BridgeState*>(data);
  WebKitWebView* view = main_web_view(state->app);
  if (view == nullptr || origin_of(webkit_web_view_get_uri(view)) != state->app_origin) {
    webkit_script_message_reply_return_error_message(reply, "The page may not call commands.");
    return TRUE;
  }
  gchar* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  auto call = read_bridge_call(raw != nullptr ? raw : "");
  g_free(raw);
  if (!call) {
    webkit_script_message_reply_return_error_message(reply, call.error().c_str());
    return TRUE;
  }

  // Both are kept until the answer has gone back, which may be later and from another thread.
  webkit_script_message_reply_ref(reply);
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  auto once = std::make_shared<std::once_flag>();
  const std::optional<int64_t> call_id = call->id;
  const uint64_t process = state->reload != nullptr ? state->reload->ended_processes() : 0;
  BridgeReply respond = [state, reply, context, once, call_id, process](Result<JsonText> result) {
    std::call_once(*once, [&] {
      auto text = std::make_shared<const std::string>(answer_text(result));
      auto deliver = [state, reply, context, call_id, process, text] {
        answer(*state, std::make_shared<PendingReply>(reply, context, process), call_id, text);
      };
      if (g_main_context_is_owner(g_main_context_default())) {
        deliver();
      } else {
        run_on_main_loop(deliver);
      }
    });
  };
  (*state->dispatch)(call->command, std::move(call->args), std::move(respond));
  return TRUE;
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

}  // namespace

void install_ipc_bridge(WebKitUserContentManager* content, const AppHandle& app,
                        const std::string& app_origin, BridgeDispatch* dispatch, ByteAnswers* bytes,
                        const FrontEndReload* reload, PageEvents* events) {
  auto* state =
      new BridgeState{app, app_origin, dispatch, bytes, reload, events};  // lives with the view

  const std::string pattern = allow_pattern(app_origin);
  const gchar* allow[] = {pattern.c_str(), nullptr};
  const std::string relay = relay_script(app_origin);
  const std::string page = with_origin(kPageScript, app_origin);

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
                   state);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorin",
                                                                         kBridgeWorld);
}

}  // namespace quorin::desktop
