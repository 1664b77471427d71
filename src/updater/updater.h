#pragma once
// The update facility: check the feed for a newer version, download its artifact with progress
// and verify it against the build's public key, install it in place of the running version, and
// restart into it (restart.h).
//
// The operations block while they run (network and disk): call them from a worker thread, not
// from the window's main thread. Progress callbacks run on the calling thread. One operation
// runs at a time; a second one started meanwhile fails at once. Safe for concurrent access.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "core/result.h"

namespace quorin::updater {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // feed URLs, tried in order
  std::string public_key;              // Base64 of a minisign public key file
  std::string current_version;         // the running version, semantic
  std::string platform;                // empty: this build's ("linux-x86_64", ...)
  // The installed program to replace; empty: the running executable.
  std::filesystem::path program;

  uint64_t max_feed_bytes = 1 << 20;
  uint64_t max_artifact_bytes = uint64_t{512} << 20;
  std::chrono::seconds feed_timeout{30};
  std::chrono::seconds download_timeout{std::chrono::minutes(30)};
  std::chrono::seconds stall_timeout{30};  // no byte for this long ends a transfer
};

// The settings of this build: the configured endpoint and key, the build's version.
UpdaterSettings build_updater_settings();

struct UpdateInfo {
  std::string current_version;
  std::string version;
  std::string notes;
  std::string date;  // the feed's publication date (RFC 3339 text)
};

struct DownloadProgress {
  uint64_t downloaded = 0;
  std::optional<uint64_t> total;  // when the server announced the length
  bool finished = false;
};
using DownloadProgressCallback = std::function<void(const DownloadProgress&)>;

class Updater {
 public:
  explicit Updater(UpdaterSettings settings);
  ~Updater();  // removes a download that was not installed
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // The newer version of the feed, or nothing when the feed's is equal or older.
  // Failure: "Could not check for updates: {}."
  Result<std::optional<UpdateInfo>> check();

  // Downloads the update found by the last check to a file beside the installation and verifies
  // it; a failure leaves no file. Failure: "Could not download the update: {}."
  Result<UpdateInfo> download(const DownloadProgressCallback& progress = {});

  // Installs the verified download; the running version stays on disk until the new one has
  // started. Failure: "Could not install the update: {}."
  Result<UpdateInfo> install();

  // download() then install().
  Result<UpdateInfo> download_and_install(const DownloadProgressCallback& progress = {});

  const std::string& current_version() const { return settings_.current_version; }

 private:
  struct Found;
  struct Downloaded;
  struct State;
  class Busy;

  // The steps, run while the caller holds Busy; each takes the state's lock itself for the
  // moments it reads or changes the state.
  Result<std::optional<UpdateInfo>> check_while_busy();
  Result<UpdateInfo> download_while_busy(const DownloadProgressCallback& progress);
  Result<UpdateInfo> install_while_busy();

  UpdaterSettings settings_;
  std::unique_ptr<Mutex<State>> state_;
};

}  // namespace quorin::updater
