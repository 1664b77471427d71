/*
 * Finds the installation a running program belongs to, installs a verified update artifact into
 * it, and later clears what the update replaced. install_artifact unpacks into a hidden staging
 * folder under ROOT and checks its release.json and program. It then renames the folder to
 * versions/VERSION, swaps the `current` link with replace_link, which renames a fresh link over
 * the old one, and records the old target as `previous`. Temporary names carry fixed prefixes so
 * that finish_started_installation can remove what interrupted runs left. Folder syncs after the
 * renames ask the file system to persist the new entries.
 */
#include "updater/installation.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "core/file_read.h"
#include "core/json.h"
#include "core/system_error.h"
#include "updater/artifact_archive.h"

namespace quorin::updater {
namespace fs = std::filesystem;
namespace {

// Prefixes of temporary entries in ROOT; remove_replaced_versions deletes anything whose name
// starts with them.
constexpr std::string_view kStagingPrefix = ".staging-";
constexpr std::string_view kDownloadPrefix = ".download-";
constexpr std::string_view kLinkPrefix = ".link-";

// A read failure loses its reason; only the path is reported.
Result<std::string> read_small_file(const fs::path& path) {
  std::optional<std::string> text = read_whole_file(path);
  if (!text) return fail("could not read {}", path.string());
  return std::move(*text);
}

// The target of a symbolic link, or nothing when path is not one.
std::optional<fs::path> link_target(const fs::path& path) {
  std::error_code error;
  // Fails on a path that is missing or not a link, and callers treat that as no link.
  fs::path target = fs::read_symlink(path, error);
  if (error) return std::nullopt;
  return target;
}

// Points link at target with one rename over whatever link was there.
Status replace_link(const fs::path& root, const std::string& name, const fs::path& target) {
  // Builds a name such as ".link-4242-0a1b2c3d" from the prefix, process id and random hex. A
  // clash with an existing entry draws a new name, up to 16 tries.
  char pattern_buffer[64];
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::snprintf(pattern_buffer, sizeof(pattern_buffer), "%.*s%d-%08x",
                  static_cast<int>(kLinkPrefix.size()), kLinkPrefix.data(), getpid(),
                  static_cast<unsigned>(arc4random()));
    const fs::path temporary = root / pattern_buffer;
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return fail("could not create a link in {}: {}", root.string(), errno_text(errno));
    }
    // rename replaces the destination in one step, so anyone reading name sees the old link or the
    // new one and never a missing link.
    if (::rename(temporary.c_str(), (root / name).c_str()) != 0) {
      // The reason is saved before unlink can change errno.
      const std::string reason = errno_text(errno);
      ::unlink(temporary.c_str());
      return fail("could not replace {}: {}", (root / name).string(), reason);
    }
    return {};
  }
  return fail("could not create a link in {}", root.string());
}

// Flushes a folder's entries after a rename; failures are ignored because the rename itself has
// already happened.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Status check_manifest(const fs::path& folder, std::string_view version, std::string_view platform) {
  auto text = read_small_file(folder / kReleaseManifest);
  if (!text) return fail("the update archive has no {}", kReleaseManifest);
  // Duplicate keys are refused so that the version and platform checked here have only one
  // reading.
  auto manifest = parse_json(*text, /*reject_duplicate_keys=*/true);
  if (!manifest || !manifest->is_object()) {
    return fail("the {} of the update archive is not a JSON object", kReleaseManifest);
  }
  // A missing or non-string field reads as the empty string and so fails the comparison below for
  // any non-empty expected value.
  const auto named = [&](const char* key) -> std::string {
    const auto it = manifest->find(key);
    return it != manifest->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (named("version") != version) {
    return fail("the update archive holds version \"{}\", not {}", named("version"), version);
  }
  if (named("platform") != platform) {
    return fail("the update archive is for \"{}\", not {}", named("platform"), platform);
  }
  const fs::path program = folder / kInstalledProgram;
  std::error_code error;
  // symlink_status keeps a link named bin/quorin from passing, and access checks that this process
  // may run the file.
  if (!fs::is_regular_file(fs::symlink_status(program, error)) ||
      ::access(program.c_str(), X_OK) != 0) {
    return fail("the update archive has no executable {}", kInstalledProgram);
  }
  return {};
}

}  // namespace

fs::path Installation::current_program() const { return root / "current" / kInstalledProgram; }

Result<fs::path> running_program() {
  std::error_code error;
  // /proc/self/exe is Linux's link to the running executable; canonical resolves it and any links
  // along the way.
  fs::path program = fs::canonical("/proc/self/exe", error);
  if (error) return fail("could not find the running program: {}", error.message());
  return program;
}

Result<Installation> find_installation(const fs::path& program) {
  // For ROOT/versions/1.2.0/bin/quorin, version_folder is ROOT/versions/1.2.0 and root is ROOT.
  // The checks below confirm each folder name, the manifest, and that current is a link.
  const fs::path version_folder = program.parent_path().parent_path();
  const fs::path root = version_folder.parent_path().parent_path();
  std::error_code error;
  const bool laid_out = program.filename() == fs::path(kInstalledProgram).filename() &&
                        program.parent_path().filename() == "bin" &&
                        version_folder.parent_path().filename() == "versions" &&
                        fs::is_regular_file(version_folder / kReleaseManifest, error) &&
                        link_target(root / "current").has_value();
  if (!laid_out) {
    return fail("{} was not started from an installation that it can update", program.string());
  }
  return Installation{root, version_folder.filename().string()};
}

Status check_writable(const Installation& installation) {
  // Both folders receive new entries: staging folders, downloads and links go in root, and
  // versions go in versions/.
  for (const fs::path& folder : {installation.root, installation.root / "versions"}) {
    if (::access(folder.c_str(), W_OK) != 0) return fail("{} is not writable", folder.string());
  }
  return {};
}

Result<StagingFile> create_download_file(const Installation& installation) {
  std::string pattern = (installation.root / (std::string(kDownloadPrefix) + "XXXXXX")).string();
  // mkostemp replaces XXXXXX in pattern with a unique suffix and creates the file exclusively,
  // readable and writable only by its owner.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    return fail("could not create a file in {}: {}", installation.root.string(), errno_text(errno));
  }
  return StagingFile{fs::path(pattern), fd};
}

Status install_artifact(const Installation& installation, const fs::path& artifact,
                        std::string_view version, std::string_view platform) {
  const fs::path& root = installation.root;
  std::string pattern = (root / (std::string(kStagingPrefix) + "XXXXXX")).string();
  // mkdtemp fills in pattern and creates the folder with mode 0700; the chmod below widens it to
  // 0755 before it becomes a version folder.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail("could not create a folder in {}: {}", root.string(), errno_text(errno));
  }
  const fs::path staging(pattern);
  std::error_code ignored;
  // From here until the rename, each failure removes the staging folder.
  auto abandon = [&](std::string message) {
    fs::remove_all(staging, ignored);
    return fail(std::move(message));
  };
  ::chmod(staging.c_str(), 0755);
  if (auto unpacked = unpack_artifact(artifact, staging); !unpacked) {
    return abandon(unpacked.error());
  }
  if (auto checked = check_manifest(staging, version, platform); !checked) {
    return abandon(checked.error());
  }

  const std::string name(version);
  const fs::path destination = root / "versions" / name;
  // Installing over the running version would first remove the folder the running program came
  // from.
  if (name == installation.running_version) {
    return abandon(fmt::format("version {} is the one running", name));
  }
  // Refused when current already points at this version, whose folder the removal below would
  // otherwise delete.
  if (link_target(root / "current") == fs::path("versions") / name) {
    return abandon(
        fmt::format("version {} is already installed and starts with the next restart", name));
  }
  // Left by an earlier install of the same version that was replaced before it started.
  fs::remove_all(destination, ignored);
  // Renaming a complete folder means versions/VERSION never exists half unpacked.
  if (::rename(staging.c_str(), destination.c_str()) != 0) {
    return abandon(fmt::format("could not move the update to {}: {}", destination.string(),
                               errno_text(errno)));
  }
  sync_folder(root / "versions");

  const auto before = link_target(root / "current");
  // If the switch fails, current still points at the old version, so the new folder is removed.
  if (auto switched = replace_link(root, "current", fs::path("versions") / name); !switched) {
    fs::remove_all(destination, ignored);
    return switched;
  }
  // Kept until the new version has started, so the old one can be brought back by hand.
  if (before && *before != fs::path("versions") / name) {
    (void)replace_link(root, "previous", *before);
  }
  // Flushes root so the new current and previous links persist. previous is set only when current
  // had another target, and a failure there does not fail the install.
  sync_folder(root);
  return {};
}

namespace {

// Acts only when current points at the running version, so an installed update that has not yet
// started is never removed.
Status remove_replaced_versions(const Installation& installation) {
  const fs::path& root = installation.root;
  const fs::path running = fs::path("versions") / installation.running_version;
  if (link_target(root / "current") != running) return {};
  std::error_code error;
  Status status;
  // Removes every entry except the running version. The first removal failure becomes the result,
  // while later entries are still tried.
  for (const auto& entry : fs::directory_iterator(root / "versions", error)) {
    if (entry.path().filename() == installation.running_version) continue;
    std::error_code removal;
    fs::remove_all(entry.path(), removal);
    if (removal && status) {
      status = fail("could not remove {}: {}", entry.path().string(), removal.message());
    }
  }
  // error is set only when the listing could not be opened, because a failure while advancing
  // throws instead.
  if (error) return fail("could not list {}: {}", (root / "versions").string(), error.message());
  // Once the new version has started, previous is no longer needed; the result of removing it is
  // not checked.
  fs::remove(root / "previous", error);
  // Removes what interrupted downloads, installs and link swaps left; errors here are ignored.
  for (const auto& entry : fs::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kStagingPrefix) || name.starts_with(kDownloadPrefix) ||
        name.starts_with(kLinkPrefix)) {
      std::error_code removal;
      fs::remove_all(entry.path(), removal);
    }
  }
  return status;
}

}  // namespace

Status finish_started_installation(const Installation& installation) {
  // Directory iteration reports a failure while advancing only by throwing.
  try {
    return remove_replaced_versions(installation);
  } catch (const std::exception& error) {
    return fail("could not clear the replaced version: {}", error.what());
  }
}

// Failing to find the running program or an installation ends quietly, since a program outside an
// installation has nothing to finish.
Status finish_started_update() {
  auto program = running_program();
  if (!program) return {};
  auto installation = find_installation(*program);
  if (!installation) return {};
  return finish_started_installation(*installation);
}

}  // namespace quorin::updater
