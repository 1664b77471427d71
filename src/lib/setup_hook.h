#pragma once
// The setup step: runs once, on the main thread, before the first IPC call is served. It opens
// the memory store, builds AppState, resumes watching the stored folder, hands the state to the
// shell and subscribes to deep links.

#include <memory>
#include <string>

#include "core/env.h"
#include "core/result.h"
#include "secrets/keychain.h"
#include "shell/app_handle.h"

namespace quorin {

// What the shell hands the setup step beside the application: the gateway's base URL, the
// keychain that holds the credentials and the clock of the account service's pending sign-in.
// The product passes the build's gateway URL, the Secret Service and the system's clock; the
// headless harness a fake gateway, the in-memory keychain and a clock it may move ahead.
struct BackendSettings {
  std::string gateway_base_url;
  std::shared_ptr<Keychain> keychain;
  std::shared_ptr<const Env> account_clock = system_env();
};

// Manages AppState, the VisionAnalysisService and the AuthService (which share one secret store,
// and whose pending sign-in keeps its start in the application data folder) on success, and the store's IdleCheckpoints. A store failure ends it with the store's message, and nothing is managed. A stored
// folder that cannot be watched does not: the step goes on with the empty watcher and emits the
// watcher's message as "folder-watcher-error", so the user can still reach the library and
// choose another folder; the folder stays stored and the next start tries it again.
Status setup_hook(const AppHandle& app, const BackendSettings& settings);

}  // namespace quorin
