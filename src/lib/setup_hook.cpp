#include "lib/setup_hook.h"

#include "ai/vision_analysis_service.h"
#include "auth/auth_service.h"
#include "auth/sign_in_start_file.h"
#include "lib/deep_link_facility.h"
#include "lib/deep_link_handler.h"
#include "secrets/secret_store.h"
#include "sqlite/idle_checkpoints.h"
#include "sqlite/quorin_database.h"
#include "state/app_state.h"

namespace quorin {

Status setup_hook(const AppHandle& app, const BackendSettings& settings) {
  auto database = QuorinDatabase::initialize(app.path());
  if (!database) return pass_error(database);

  // One secret store per process: the services share its caches through their copies.
  const SecretStore secrets(settings.keychain);
  VisionAnalysisService ai(settings.gateway_base_url, secrets);
  auto state = std::make_shared<AppState>(std::move(*database), ai);

  auto folder = state->database.active_watched_folder();
  if (!folder) return pass_error(folder);
  if (*folder) {
    auto started = state->start_watcher(app, std::move(**folder), false);
    if (!started) app.emit("folder-watcher-error", OrderedJson(started.error()));
  }

  app.manage(state);
  // Without its thread the store still works; SQLite's own checkpoints bound the log.
  if (auto checkpoints = IdleCheckpoints::start(state->database)) {
    app.manage(std::shared_ptr<IdleCheckpoints>(std::move(*checkpoints)));
  }
  app.manage(std::make_shared<VisionAnalysisService>(std::move(ai)));
  // The store above has made the data folder; without one the sign-in waits in memory only.
  auto data_dir = app.path().app_data_dir();
  app.manage(std::make_shared<AuthService>(
      settings.gateway_base_url, secrets, settings.account_clock,
      data_dir ? *data_dir / kSignInStartFileName : std::filesystem::path()));

  if (auto deep_links = app.state<DeepLinkFacility>()) {
    deep_links->listen([app](const std::string& payload) { handle_deep_link_urls(app, payload); });
  }
  return {};
}

}  // namespace quorin
