/*
 * Adapts the Updater to the shell's command table. Each of the four commands checks that its
 * arguments are null or an object, calls the matching Updater method and turns the UpdateInfo into
 * an ordered JSON record. updater_body looks up the application's Updater, passes a progress
 * callback that emits each payload as kDownloadProgressEvent, and replies once with the step's
 * result. guarded turns a thrown std::exception into the command's message.
 */
#include "updater/updater_commands.h"

#include <array>
#include <exception>
#include <functional>
#include <memory>

namespace quorin::updater {
namespace {

// Keys are written in this order, which fixes the order of the JSON text the page receives.
OrderedJson update_record(const UpdateInfo& info) {
  OrderedJson record = OrderedJson::object();
  record["currentVersion"] = info.current_version;
  record["version"] = info.version;
  record["notes"] = info.notes;
  record["date"] = info.date;
  return record;
}

// Null (no arguments) and any object pass, and an object's keys are never read; arrays, strings
// and numbers fail.
Status check_args(std::string_view command, const OrderedJson& args) {
  if (args.is_null() || args.is_object()) return {};
  return fail("Invalid arguments for the updater command {}: expected a JSON object.", command);
}

using UpdaterProgress = std::function<void(const OrderedJson& payload)>;

// Without a progress callback no DownloadProgressCallback is made, so the updater skips reporting.
// The returned lambda refers to progress by reference and must not outlive it.
DownloadProgressCallback progress_events(const UpdaterProgress& progress) {
  if (!progress) return {};
  return [&progress](const DownloadProgress& step) {
    OrderedJson payload = OrderedJson::object();
    payload["downloaded"] = step.downloaded;
    // An unknown length becomes JSON null rather than 0.
    payload["total"] = step.total ? OrderedJson(*step.total) : OrderedJson(nullptr);
    payload["finished"] = step.finished;
    progress(payload);
  };
}

// A thrown exception (out of memory) becomes the command's message.
template <class Body>
Result<OrderedJson> guarded(std::string_view command, Body&& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    return fail("The updater command {} failed: {}.", command, error.what());
  }
}

Result<OrderedJson> check_command(Updater& updater, const OrderedJson& args,
                                  const UpdaterProgress&) {
  return guarded("check", [&]() -> Result<OrderedJson> {
    if (auto valid = check_args("check", args); !valid) return pass_error(valid);
    auto found = updater.check();
    if (!found) return pass_error(found);
    if (!*found) {
      OrderedJson none = OrderedJson::object();
      none["available"] = false;
      none["currentVersion"] = updater.current_version();
      return none;
    }
    OrderedJson record = OrderedJson::object();
    record["available"] = true;
    // Merges the record's keys after available, giving {"available":true,"currentVersion",...} in
    // that order.
    record.update(update_record(**found));
    return record;
  });
}

Result<OrderedJson> download_command(Updater& updater, const OrderedJson& args,
                                     const UpdaterProgress& progress) {
  return guarded("download", [&]() -> Result<OrderedJson> {
    if (auto valid = check_args("download", args); !valid) return pass_error(valid);
    auto downloaded = updater.download(progress_events(progress));
    if (!downloaded) return pass_error(downloaded);
    return update_record(*downloaded);
  });
}

Result<OrderedJson> install_command(Updater& updater, const OrderedJson& args,
                                    const UpdaterProgress&) {
  return guarded("install", [&]() -> Result<OrderedJson> {
    if (auto valid = check_args("install", args); !valid) return pass_error(valid);
    auto installed = updater.install();
    if (!installed) return pass_error(installed);
    return update_record(*installed);
  });
}

Result<OrderedJson> download_and_install_command(Updater& updater, const OrderedJson& args,
                                                 const UpdaterProgress& progress) {
  return guarded("download_and_install", [&]() -> Result<OrderedJson> {
    if (auto valid = check_args("download_and_install", args); !valid) {
      return pass_error(valid);
    }
    auto installed = updater.download_and_install(progress_events(progress));
    if (!installed) return pass_error(installed);
    return update_record(*installed);
  });
}

using UpdaterStep = Result<OrderedJson> (*)(Updater& updater, const OrderedJson& args,
                                            const UpdaterProgress& progress);

// The step with the application's updater, its progress emitted to the page on the way.
template <UpdaterStep step>
void updater_body(const CommandContext& context, const OrderedJson& args, CommandReply reply) {
  // Without a managed Updater the command answers with a message instead of running.
  std::shared_ptr<Updater> service = context.app.state<Updater>();
  if (service == nullptr) {
    reply(fail("The updater is not available."));
    return;
  }
  const AppHandle& app = context.app;
  // The emitter captures app by reference and is used only while step runs on this thread.
  reply(step(*service, args,
             [&app](const OrderedJson& payload) { app.emit(kDownloadProgressEvent, payload); }));
}

template <UpdaterStep step>
constexpr CommandEntry entry(std::string_view name) {
  // Every entry runs as a task, needs the updater and belongs to the updater area, whose grant is
  // "updater:default".
  return {name, &kUpdaterArea, CommandRuns::kTask, CommandNeeds::kUpdater, updater_body<step>};
}

constexpr std::array kCommands = {
    entry<check_command>("plugin:updater|check"),
    entry<download_command>("plugin:updater|download"),
    entry<install_command>("plugin:updater|install"),
    entry<download_and_install_command>("plugin:updater|download_and_install"),
};

}  // namespace

std::span<const CommandEntry> updater_commands() { return kCommands; }

const CommandEntry* find_updater_command(std::string_view name) {
  return find_command_entry(kCommands, name);
}

}  // namespace quorin::updater
