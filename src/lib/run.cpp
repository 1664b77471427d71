#include "lib/run.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "core/text.h"
#include "lib/deep_link_facility.h"
#include "lib/setup_hook.h"
#include "quorin/build_settings.h"
#include "secrets/secret_service_keychain.h"
#include "shell/app_handle.h"
#include "state/app_state.h"

namespace quorin {
namespace {

// Without a window there is no front end to tell.
class DroppedEvents final : public EventSink {
 public:
  void emit(std::string_view, const OrderedJson&) override {}
};

}  // namespace

int run() {
  AppHandle app(std::make_shared<DroppedEvents>(), std::make_shared<Runtime>(),
                PathResolver(build_settings::kAppIdentifier));
  app.manage(std::make_shared<DeepLinkFacility>());

  const auto setup = setup_hook(
      app, BackendSettings{build_settings::kGatewayBaseUrl, make_secret_service_keychain()});
  if (!setup) {
    fmt::print(stderr, "Failed to setup app: error encountered during setup hook: {}\n",
               setup.error());
    return 1;
  }
  fmt::print("Quorin database: {}\n", path_text(app.state<AppState>()->database.path()));
  std::fflush(stdout);
  // Nothing of the system's own runs at exit: the watcher's threads end with the process.
  std::_Exit(0);
}

}  // namespace quorin
