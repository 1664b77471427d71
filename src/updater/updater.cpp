/*
 * Runs the update cycle behind a mutex-guarded State. check() fetches the feed and remembers a
 * newer release for this platform, download() streams it to a file beside the installation and
 * verifies its signature, and install() hands the verified file to install_artifact. Each public
 * method takes a Busy marker first, so an operation started meanwhile fails at once. It then runs
 * its *_while_busy step, which locks the state only briefly and never across network or disk work.
 * found and downloaded enforce the order check, download, install.
 */
#include "updater/updater.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/json.h"
#include "core/system_error.h"
#include "quorin/app_config.h"
#include "quorin/build_settings.h"
#include "updater/http_fetch.h"
#include "updater/installation.h"
#include "updater/minisign.h"
#include "updater/update_feed.h"

namespace quorin::updater {
namespace fs = std::filesystem;

struct Updater::Found {
  UpdateInfo info;
  PlatformRelease release;
};

struct Updater::Downloaded {
  UpdateInfo info;
  fs::path file;
};

// found is set by a check that saw a newer version, and downloaded by a verified download; each
// later step refuses when the member it needs is empty.
struct Updater::State {
  bool busy = false;
  std::optional<Found> found;
  std::optional<Downloaded> downloaded;
};

// Marks the updater busy for one operation.
class Updater::Busy {
 public:
  // Claims busy only when it was false, and a refused claim leaves the flag set for its owner. The
  // destructor clears it only for the owner, so a refused operation cannot end another's claim.
  explicit Busy(Mutex<State>& state) : state_(state) {
    auto guard = state_.lock();
    acquired_ = !guard->busy;
    guard->busy = true;
  }
  ~Busy() {
    if (acquired_) state_.lock()->busy = false;
  }
  bool acquired() const { return acquired_; }

 private:
  Mutex<State>& state_;
  bool acquired_ = false;
};

namespace {

constexpr std::string_view kBusy = "another update operation is still running";

// Loops because write may take only part of the buffer, and retries on EINTR. Any other error
// fails with the errno text, which is how a full disk or a file-size limit surfaces.
Status write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail("could not write the download: {}", errno_text(errno));
    data += written;
    size -= static_cast<size_t>(written);
  }
  return {};
}

void remove_file(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

Result<MinisignPublicKey> configured_key(const std::string& setting) {
  auto key = parse_public_key_setting(setting);
  if (!key) return fail("the update public key of this build is not valid: {}", key.error());
  return key;
}

// An empty path means the running executable; the installation found from it must also be writable
// before anything is downloaded.
Result<Installation> configured_installation(const fs::path& configured) {
  fs::path program = configured;
  if (program.empty()) {
    auto running = running_program();
    if (!running) return pass_error(running);
    program = std::move(*running);
  }
  auto installation = find_installation(program);
  if (!installation) return installation;
  if (auto writable = check_writable(*installation); !writable) {
    return pass_error(writable);
  }
  return installation;
}

}  // namespace

// Endpoints come only from plugins.updater.endpoints of the embedded configuration. If that does
// not parse or the value is not an array, the list stays empty, and non-string entries are
// skipped.
UpdaterSettings build_updater_settings() {
  UpdaterSettings settings;
  settings.current_version = build_settings::kAppVersion;
  settings.public_key = build_settings::kUpdaterPubkey;
  // The configuration record is the one source of the endpoint.
  if (auto config = parse_json(app_config::kAppConfigJson); config) {
    const Json& endpoints = (*config)["plugins"]["updater"]["endpoints"];
    if (endpoints.is_array()) {
      for (const Json& endpoint : endpoints) {
        if (endpoint.is_string()) settings.endpoints.push_back(endpoint.get<std::string>());
      }
    }
  }
  return settings;
}

Updater::Updater(UpdaterSettings settings)
    : settings_(std::move(settings)), state_(std::make_unique<Mutex<State>>()) {
  // An empty platform falls back to this build's, which is the key looked up in the feed's
  // platforms.
  if (settings_.platform.empty()) settings_.platform = std::string(current_platform());
}

Updater::~Updater() {
  auto guard = state_->lock();
  if (guard->downloaded) remove_file(guard->downloaded->file);
}

Result<std::optional<UpdateInfo>> Updater::check() {
  Busy busy(*state_);
  if (!busy.acquired()) return fail("Could not check for updates: {}.", kBusy);
  auto checked = check_while_busy();
  if (!checked) return fail("Could not check for updates: {}.", checked.error());
  return checked;
}

Result<std::optional<UpdateInfo>> Updater::check_while_busy() {
  // What an earlier check found is only good until the next one.
  state_->lock()->found.reset();
  // The key is parsed only to validate it, so a broken build key fails before the feed is fetched.
  if (auto key = configured_key(settings_.public_key); !key) return pass_error(key);
  auto current = parse_semantic_version(settings_.current_version);
  if (!current) return fail("the running version {}", current.error());
  if (settings_.endpoints.empty()) return fail("no update endpoint is configured");

  FetchOptions options;
  options.max_bytes = settings_.max_feed_bytes;
  options.total_timeout = settings_.feed_timeout;
  options.stall_timeout = settings_.stall_timeout;
  Result<std::string> text = fail("no update endpoint is configured");
  // Tried in order; the first success wins, and when all fail the error of the last endpoint is
  // returned.
  for (const std::string& endpoint : settings_.endpoints) {
    text = http_get_text(endpoint, options);
    if (text) break;
    text = fail("the update feed could not be fetched: {}", text.error());
  }
  if (!text) return pass_error(text);
  auto feed = parse_update_feed(*text);
  if (!feed) return pass_error(feed);

  auto guard = state_->lock();
  // Precedence ignores build metadata and ranks a pre-release below its release. So 0.1.0+build.7
  // and 0.1.0-rc.1 are both no update over 0.1.0, and found stays cleared.
  if (compare_precedence(feed->version, *current) != std::strong_ordering::greater) {
    return std::optional<UpdateInfo>();
  }
  const auto release = feed->platforms.find(settings_.platform);
  if (release == feed->platforms.end()) {
    return fail("the update feed has no release of {} for {}", feed->version_text,
                settings_.platform);
  }
  UpdateInfo info{settings_.current_version, feed->version_text, feed->notes, feed->pub_date};
  guard->found = Found{info, release->second};
  return std::optional<UpdateInfo>(std::move(info));
}

Result<UpdateInfo> Updater::download(const DownloadProgressCallback& progress) {
  Busy busy(*state_);
  if (!busy.acquired()) return fail("Could not download the update: {}.", kBusy);
  auto downloaded = download_while_busy(progress);
  if (!downloaded) return fail("Could not download the update: {}.", downloaded.error());
  return downloaded;
}

Result<UpdateInfo> Updater::download_while_busy(const DownloadProgressCallback& progress) {
  // Copied so the lock is released before the network and disk work below.
  std::optional<Found> found = state_->lock()->found;
  if (!found) return fail("no update is known; check for one first");
  auto key = configured_key(settings_.public_key);
  if (!key) return pass_error(key);
  auto installation = configured_installation(settings_.program);
  if (!installation) return pass_error(installation);
  // All refusals up to the envelope check come before any file is created.
  if (!found->release.signature) return fail("the update is not signed");
  auto signature = parse_signature_file(*found->release.signature);
  if (!signature) return fail("the update's signature is not valid: {}", signature.error());
  // A wrong key or an edited comment is known before a byte is downloaded.
  if (auto envelope = verify_signature_envelope(*key, *signature); !envelope) {
    return fail("the update's signature is not valid: {}", envelope.error());
  }

  auto file = create_download_file(*installation);
  // From here every failure path removes the file, so a refused download leaves nothing behind.
  if (!file) return pass_error(file);
  FetchOptions options;
  options.max_bytes = settings_.max_artifact_bytes;
  options.total_timeout = settings_.download_timeout;
  options.stall_timeout = settings_.stall_timeout;
  options.follow_redirects = true;
  FetchProgressCallback report;
  if (progress) {
    // Mid-transfer reports carry finished false; the one with finished true comes only after
    // verification.
    report = [&](const FetchProgress& fetched) {
      progress(DownloadProgress{fetched.received, fetched.total, false});
    };
  }
  auto fetched = http_get(
      found->release.url, options,
      [&](const char* data, size_t size) { return write_all(file->fd, data, size); }, report);
  Status closed;
  // fsync runs only after a complete fetch. close runs on every path, and its error is kept only
  // when fsync has not already failed.
  if (fetched && ::fsync(file->fd) != 0) {
    closed = fail("could not write the download: {}", errno_text(errno));
  }
  if (::close(file->fd) != 0 && closed) {
    closed = fail("could not write the download: {}", errno_text(errno));
  }
  if (!fetched || !closed) {
    remove_file(file->path);
    return !fetched ? pass_error(fetched) : pass_error(closed);
  }
  if (auto verified = verify_file_signature(*key, *signature, file->path); !verified) {
    remove_file(file->path);
    return fail("the update's signature is not valid: {}", verified.error());
  }

  std::error_code error;
  const uint64_t size = fs::file_size(file->path, error);
  // The final report gives the file size as both counts; if the size cannot be read, downloaded is
  // 0 and total is absent.
  if (progress)
    progress(DownloadProgress{error ? 0 : size, error ? std::nullopt : std::optional(size), true});
  auto guard = state_->lock();
  // An earlier download that was never installed is replaced and its file deleted.
  if (guard->downloaded) remove_file(guard->downloaded->file);
  guard->downloaded = Downloaded{found->info, file->path};
  return found->info;
}

Result<UpdateInfo> Updater::install() {
  Busy busy(*state_);
  if (!busy.acquired()) return fail("Could not install the update: {}.", kBusy);
  auto installed = install_while_busy();
  if (!installed) return fail("Could not install the update: {}.", installed.error());
  return installed;
}

Result<UpdateInfo> Updater::install_while_busy() {
  std::optional<Downloaded> downloaded;
  {
    auto guard = state_->lock();
    // Taken out of the state before installing, so a download is installed at most once; every
    // path below removes its file.
    downloaded = std::move(guard->downloaded);
    guard->downloaded.reset();
  }
  if (!downloaded) return fail("no verified update is downloaded; download it first");
  auto installation = configured_installation(settings_.program);
  if (!installation) {
    remove_file(downloaded->file);
    return pass_error(installation);
  }
  auto installed = install_artifact(*installation, downloaded->file, downloaded->info.version,
                                    settings_.platform);
  remove_file(downloaded->file);
  if (!installed) return pass_error(installed);
  // Only a successful install clears found; after a failed one, download can run again without a
  // new check.
  state_->lock()->found.reset();
  return downloaded->info;
}

Result<UpdateInfo> Updater::download_and_install(const DownloadProgressCallback& progress) {
  Busy busy(*state_);
  // Uses the download wording up to install. Install failures keep their own wording, so this one
  // call can also fail as "Could not install the update: ...".
  if (!busy.acquired()) return fail("Could not download the update: {}.", kBusy);
  auto downloaded = download_while_busy(progress);
  if (!downloaded) return fail("Could not download the update: {}.", downloaded.error());
  auto installed = install_while_busy();
  if (!installed) return fail("Could not install the update: {}.", installed.error());
  return installed;
}

}  // namespace quorin::updater
