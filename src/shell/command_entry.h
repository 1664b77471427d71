#pragma once
// One command the page can call, of any area: the back end's commands ("app_status"), and the
// shell's own ("plugin:<area>|<command>": window, dialogs, menus, tray, updater, ...). Each area
// lists its entries in its own file; the desktop shell joins them into the one table that its
// bridge dispatches through and that its grant check reads.
//
// A body receives the context of the call and its JSON arguments and answers exactly once
// through `reply`: before it returns, or later from any thread (a native dialog's response, a
// worker's end). Where it runs is the entry's: on the main loop, inside the invoke handler, or
// on a worker of the runtime.

#include <concepts>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json.h"
#include "core/json_text.h"
#include "core/result.h"
#include "shell/app_handle.h"
#include "shell/command_args.h"

// The calling window's toolkit objects, borrowed by the bodies that act on it; only the desktop
// shell names their contents.
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace quorin {

enum class CommandRuns {
  kMainLoop,  // on the main loop, answering now or later
  kHandler,   // synchronously inside the invoke handler
  kTask,      // as a task on the shell's asynchronous runtime
};

// What a body needs besides its arguments; the area's body fails the call before it runs when
// the application has none.
enum class CommandNeeds {
  kNothing,
  kAppState,
  kUpdater,
  kMenuRegistry,
  kWindow,
};

struct CommandArea {
  std::string_view name;            // "window", "menu"; "" for the back end
  std::string_view permission_set;  // the set of the grant that covers it; "": none applies
  const ArgsWording& wording;
};

inline constexpr CommandArea kBackEndArea{"", "", kBackEndWording};

// Where a call comes from. The window fields are null for a call that has no window (the
// headless harness) and for a body that runs on the runtime.
struct CommandContext {
  const AppHandle& app;
  std::string_view command;  // the name as called
  const CommandArea& area;
  std::string_view window_label;  // "main"
  GtkWindow* window;              // borrowed, valid during the body
  WebKitWebView* view;            // borrowed, valid during the body

  // The reader of this call's arguments, in its area's wording.
  CommandArgs read(const OrderedJson& args) const {
    return CommandArgs(command, args, area.wording);
  }
};

class CommandReply;

// What a reply is made from: anything that takes the answer's text (not a reply itself).
template <class Send>
concept SendsJsonText =
    !std::same_as<std::decay_t<Send>, CommandReply> && std::is_invocable_v<Send&, Result<JsonText>>;

// Answers one call: its JSON result (null for "nothing") or the message that rejects it.
// Callable from any thread, once. The result goes on as JSON text written once: a body with a
// large answer writes it (the back end's records), one with a small result hands over the value
// and its text is written here.
class CommandReply {
 public:
  CommandReply() = default;
  template <SendsJsonText Send>
  CommandReply(Send send) : send_(std::move(send)) {}

  void operator()(Result<JsonText> answer) const { send_(std::move(answer)); }
  void operator()(const Result<OrderedJson>& answer) const {
    if (!answer) return send_(pass_error(answer));
    send_(JsonText::of(*answer));
  }
  void operator()(std::unexpected<std::string> message) const { send_(std::move(message)); }

  explicit operator bool() const { return static_cast<bool>(send_); }

 private:
  std::function<void(Result<JsonText>)> send_;
};

using CommandBody = void (*)(const CommandContext& context, const OrderedJson& args,
                             CommandReply reply);

struct CommandEntry {
  std::string_view name;  // as called: "app_status", "plugin:window|title"
  const CommandArea* area;
  CommandRuns runs;
  CommandNeeds needs;
  CommandBody body;  // null for a command that the grant denies
};

// A body that answers with its result before it returns.
template <Result<OrderedJson> (*answer)(const CommandContext&, const OrderedJson&)>
void answered(const CommandContext& context, const OrderedJson& args, CommandReply reply) {
  reply(answer(context, args));
}

// Runs the entry's body where the entry says; a body that runs on the runtime gets the
// arguments moved to its worker and no window. A task that cannot be started is answered with
// "Command {} could not be started: {}".
void run_command_entry(const CommandEntry& entry, const CommandContext& context, OrderedJson args,
                       CommandReply reply) noexcept;

// Runs the body on the calling thread, without a window, for a body that answers before it
// returns (tests, the headless tools), and reads its answer back from the text; one that has not
// answered by then fails the call.
Result<OrderedJson> answer_now(const CommandEntry& entry, const AppHandle& app,
                               const OrderedJson& args);

const CommandEntry* find_command_entry(std::span<const CommandEntry> entries,
                                       std::string_view name);

}  // namespace quorin
