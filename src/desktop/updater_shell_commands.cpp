#include <memory>
#include <string_view>
#include <utility>

#include "desktop/shell_command_bodies.h"
#include "updater/updater.h"
#include "updater/updater_commands.h"

namespace quorin::desktop {
namespace {

// The updater blocks on the network and the disk, so its commands run on a worker of the
// runtime and answer from there; progress goes to the page as events on the way.
void run_updater_command(std::string_view name, const OrderedJson& args,
                         const ShellContext& context, ShellReply reply) {
  const updater::UpdaterCommand* command = updater::find_updater_command(name);
  std::shared_ptr<updater::Updater> service = context.app.state<updater::Updater>();
  if (command == nullptr || service == nullptr) {
    reply(fail("The updater is not available."));
    return;
  }
  AppHandle app = context.app;
  app.runtime().spawn([app, service, command, args, reply = std::move(reply)] {
    reply(command->run(*service, args, [&app](const OrderedJson& payload) {
      app.emit(updater::kDownloadProgressEvent, payload);
    }));
  });
}

}  // namespace

void updater_check_command(const OrderedJson& args, const ShellContext& context, ShellReply reply) {
  run_updater_command("check", args, context, std::move(reply));
}

void updater_download_command(const OrderedJson& args, const ShellContext& context,
                              ShellReply reply) {
  run_updater_command("download", args, context, std::move(reply));
}

void updater_install_command(const OrderedJson& args, const ShellContext& context,
                             ShellReply reply) {
  run_updater_command("install", args, context, std::move(reply));
}

void updater_download_and_install_command(const OrderedJson& args, const ShellContext& context,
                                          ShellReply reply) {
  run_updater_command("download_and_install", args, context, std::move(reply));
}

}  // namespace quorin::desktop
