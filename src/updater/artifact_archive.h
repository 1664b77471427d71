#pragma once
// The update artifact: a tar archive (gzip-compressed or plain) of the program's files, relative
// to the version folder of an installation (release.json, bin/quorin, ...). Only regular files
// and folders are allowed; a path that is absolute, climbs with "..", or an entry of any other
// kind (links, devices) refuses the whole archive.

#include <filesystem>

#include "core/result.h"

namespace quorin::updater {

// Unpacks into destination, an existing empty folder. Files keep only their owner-executable
// bit (0755 or 0644). On failure, what was unpacked is left for the caller to remove.
Status unpack_artifact(const std::filesystem::path& archive,
                       const std::filesystem::path& destination);

}  // namespace quorin::updater
