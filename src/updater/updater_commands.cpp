#include "updater/updater_commands.h"

#include <array>
#include <exception>

namespace quorin::updater {
namespace {

OrderedJson update_record(const UpdateInfo& info) {
  OrderedJson record = OrderedJson::object();
  record["currentVersion"] = info.current_version;
  record["version"] = info.version;
  record["notes"] = info.notes;
  record["date"] = info.date;
  return record;
}

Status check_args(std::string_view command, const OrderedJson& args) {
  if (args.is_null() || args.is_object()) return {};
  return fail("Invalid arguments for the updater command {}: expected a JSON object.", command);
}

DownloadProgressCallback progress_events(const UpdaterProgress& progress) {
  if (!progress) return {};
  return [&progress](const DownloadProgress& step) {
    OrderedJson payload = OrderedJson::object();
    payload["downloaded"] = step.downloaded;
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

constexpr std::array kCommands = {
    UpdaterCommand{"check", "updater:allow-check", check_command},
    UpdaterCommand{"download", "updater:allow-download", download_command},
    UpdaterCommand{"install", "updater:allow-install", install_command},
    UpdaterCommand{"download_and_install", "updater:allow-download-and-install",
                   download_and_install_command},
};

}  // namespace

std::span<const UpdaterCommand> updater_commands() { return kCommands; }

const UpdaterCommand* find_updater_command(std::string_view name) {
  for (const UpdaterCommand& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace quorin::updater
