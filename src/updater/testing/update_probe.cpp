// A stand-in for the installed program in the restart test: checks, downloads and installs
// through the commands, then restarts into what it installed.
//
//   update_probe FEED_URL PUBLIC_KEY_SETTING RUNNING_VERSION

#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "core/json.h"
#include "shell/app_handle.h"
#include "updater/restart.h"
#include "updater/updater.h"
#include "updater/updater_commands.h"

int main(int argc, char** argv) {
  using namespace quorin;
  using namespace quorin::updater;
  if (argc != 4) return 2;
  UpdaterSettings settings;
  settings.endpoints = {argv[1]};
  settings.public_key = argv[2];
  settings.current_version = argv[3];
  // Prints the progress event that says the download is finished.
  struct ProgressPrinter : EventSink {
    void emit(std::string_view, const OrderedJson& payload) override {
      if (payload["finished"] == true) std::printf("progress %s\n", to_json_text(payload).c_str());
    }
  };
  const AppHandle app(std::make_shared<ProgressPrinter>(), std::make_shared<Runtime>(1),
                      PathResolver("com.quorin.desktop"));
  app.manage(std::make_shared<Updater>(settings));

  for (const char* name : {"check", "download_and_install"}) {
    auto answer = answer_now(*find_updater_command(fmt::format("plugin:updater|{}", name)), app,
                             OrderedJson::object());
    if (!answer) {
      std::printf("%s failed: %s\n", name, answer.error().c_str());
      return 1;
    }
    std::printf("%s %s\n", name, to_json_text(*answer).c_str());
  }
  std::fflush(stdout);
  auto restarted = restart_program();
  std::printf("%s\n", restarted.error().c_str());
  return 1;
}
