#pragma once
// The IPC bridge: `window.quorin` in the page (invoke, listen, convertFileSrc) and the message
// handler that carries its calls to C++.
//
// Only the main frame of a page on the application's own origin (scheme, host and port) gets
// the bridge. The handler lives in an isolated script world, so no other frame or world can see
// it; a small relay in that world talks to the page's `window.quorin` through DOM events that
// carry JSON text. Both scripts check the full origin before they install anything, and the
// C++ side checks the origin of the view's page again before it serves a call.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "core/json.h"
#include "core/json_text.h"
#include "core/result.h"
#include "gtk_shell/byte_answers.h"
#include "gtk_shell/front_end_reload.h"
#include "gtk_shell/page_events.h"
#include "shell/app_handle.h"

namespace quorin::desktop {

// Answers one call with the answer's JSON text, which goes to the page as it is; callable from any
// thread, once.
using BridgeReply = std::function<void(Result<JsonText>)>;
// Serves one call on the main thread. `args` is an object (empty when the page sent none).
using BridgeDispatch =
    std::function<void(const std::string& command, OrderedJson args, BridgeReply reply)>;

// Installs the scripts and the handler into the view's content manager. Call before the first
// page loads. `dispatch`, `bytes` and `reload` must outlive the view; calls are taken from the
// application's main web view only. Large answers go through `bytes` when it takes them; an
// answer for a call of a web process that has ended since (as `reload` counts them) is dropped.
// The events queued in `events` go to the page before each answer.
void install_ipc_bridge(WebKitUserContentManager* content, const AppHandle& app,
                        const std::string& app_origin, BridgeDispatch* dispatch, ByteAnswers* bytes,
                        const FrontEndReload* reload, PageEvents* events);

}  // namespace quorin::desktop
