#pragma once
// The four updater commands that the page may call through the grant ("updater:default"), as
// entries of the shell's command table: JSON arguments in, a JSON result or a message out.
//
//   check                 -> {"available":true,"currentVersion","version","notes","date"}
//                            or {"available":false,"currentVersion"}
//   download              -> {"currentVersion","version","notes","date"}, progress on the way
//   install               -> the same record, once the new version is in place
//   download_and_install  -> the same record, progress on the way
//
// None takes arguments: args must be a JSON object (its keys are ignored) or null. The
// commands block on the network and the disk, so the shell runs them on a worker of its
// runtime and answers the page from there. On that worker thread the application emits the
// payload of each progress event, {"downloaded":N,"total":N or null,"finished":bool}, at the
// start, about every 64 KiB and once at the end after the download verified, as
// kDownloadProgressEvent. The restart that follows an install is the process
// facility's (restart.h).

#include <span>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "shell/command_entry.h"
#include "updater/updater.h"

namespace quorin::updater {

inline constexpr std::string_view kDownloadProgressEvent = "updater://download-progress";

inline constexpr CommandArea kUpdaterArea{"updater", "updater:default", kBackEndWording};

// "plugin:updater|check", ...: each needs the application's Updater (without one the call
// answers "The updater is not available.") and runs as a task on the runtime.
std::span<const CommandEntry> updater_commands();
const CommandEntry* find_updater_command(std::string_view name);

}  // namespace quorin::updater
