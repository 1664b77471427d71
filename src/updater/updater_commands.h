#pragma once
// The four updater commands that the page may call through the grant ("updater:default"), in the
// shape of a command table: JSON arguments in, a JSON result or a message out.
//
//   check                 -> {"available":true,"currentVersion","version","notes","date"}
//                            or {"available":false,"currentVersion"}
//   download              -> {"currentVersion","version","notes","date"}, progress on the way
//   install               -> the same record, once the new version is in place
//   download_and_install  -> the same record, progress on the way
//
// None takes arguments: args must be a JSON object (its keys are ignored) or null. The
// commands block on the network and the disk, so the shell runs them on a worker of its
// runtime and answers the page from there. `progress` is called on that worker thread with the
// payload of one progress event, {"downloaded":N,"total":N or null,"finished":bool}, at the
// start, about every 64 KiB and once at the end after the download verified; the shell emits it
// to the page as kDownloadProgressEvent. The restart that follows an install is the process
// facility's (restart.h).

#include <functional>
#include <span>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "updater/updater.h"

namespace quorin::updater {

inline constexpr std::string_view kDownloadProgressEvent = "updater://download-progress";

using UpdaterProgress = std::function<void(const OrderedJson& payload)>;
using UpdaterCommandBody = Result<OrderedJson> (*)(Updater& updater, const OrderedJson& args,
                                                   const UpdaterProgress& progress);

struct UpdaterCommand {
  std::string_view name;        // "check", "download", "install", "download_and_install"
  std::string_view permission;  // "updater:allow-check", ...: each is in "updater:default"
  UpdaterCommandBody run;       // never throws
};

std::span<const UpdaterCommand> updater_commands();
const UpdaterCommand* find_updater_command(std::string_view name);

}  // namespace quorin::updater
