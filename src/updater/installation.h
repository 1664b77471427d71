#pragma once
// The installation that the updater replaces (docs/updates.md):
//
//   ROOT/current            symbolic link to versions/VERSION, the version that starts
//   ROOT/previous           symbolic link to the version that was current before the last update,
//                           kept until the new version has started
//   ROOT/versions/VERSION/  one unpacked artifact: release.json, bin/quorin, ...
//
// Installing unpacks into a staging folder under ROOT, renames it to versions/VERSION and
// replaces `current` with one rename, so a start sees either the old or the new version.
// Messages are fragments for the caller's sentence.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorin::updater {

inline constexpr std::string_view kInstalledProgram = "bin/quorin";
inline constexpr std::string_view kReleaseManifest = "release.json";

struct Installation {
  std::filesystem::path root;
  std::string running_version;  // the folder under versions/ of the running program

  // ROOT/current/bin/quorin: the program that a start or a restart runs.
  std::filesystem::path current_program() const;
};

// The running executable, symbolic links resolved.
Result<std::filesystem::path> running_program();

// The installation that program (ROOT/versions/VERSION/bin/quorin, with its release.json)
// belongs to; fails when it was not started from one.
Result<Installation> find_installation(const std::filesystem::path& program);
// Whether an update can be written into the installation.
Status check_writable(const Installation& installation);

// A new file in ROOT for a download (same file system as the install), opened for writing with
// close-on-exec. The caller owns both.
struct StagingFile {
  std::filesystem::path path;
  int fd = -1;
};
Result<StagingFile> create_download_file(const Installation& installation);

// Unpacks the verified artifact and makes it current. Its release.json must name version and
// platform; bin/quorin must be an executable file. On failure nothing of it is left and
// `current` is untouched.
Status install_artifact(const Installation& installation, const std::filesystem::path& artifact,
                        std::string_view version, std::string_view platform);

// Called once the program has started from the current version: removes the other versions,
// `previous` and what interrupted downloads and installs left. Does nothing when the running
// version is not the current one.
Status finish_started_installation(const Installation& installation);

// The same for the running program, called once at start-up; does nothing when the program was
// not started from an installation.
Status finish_started_update();

}  // namespace quorin::updater
