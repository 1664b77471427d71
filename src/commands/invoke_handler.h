#pragma once
// The IPC command surface: the one handler that the shell hands every call of the front end.
//
// A call is a command name, its JSON arguments and a responder. Commands of the handler kind run
// to their end inside invoke_handler, on the caller's thread; commands of the task kind are moved
// onto the shell's asynchronous runtime and answered from a worker thread. Either way a known
// command is answered exactly once: with its JSON result (null for commands that return nothing),
// written once as text that the shell sends on unchanged, or with its message.

#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_text.h"
#include "core/result.h"
#include "shell/app_handle.h"

namespace quorin {

// Receives the answer of one call. May be called from a runtime worker thread.
using CommandResponder = std::function<void(Result<JsonText>)>;

// Runs the named command, or answers false without calling the responder when the name is not
// in the command table (matched exactly, case-sensitive); the shell then rejects the call with
// command_not_found_message. The arguments are taken over (a task moves them to its worker).
// Never throws.
bool invoke_handler(const AppHandle& app, std::string_view command, OrderedJson args,
                    CommandResponder responder) noexcept;

// The shell's rejection of a name that no command answers: "Command {} not found".
std::string command_not_found_message(std::string_view command);

}  // namespace quorin
