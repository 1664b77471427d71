#pragma once
// Which local files the page may load through the `asset` scheme.
//
// URLs are asset://localhost/ followed by the percent-encoded absolute path (the leading slash
// may be encoded or not). The path is percent-decoded exactly once and opened once; what was
// opened is then checked, never the name again: its real path (`..`, `.`, repeated slashes and
// symbolic links resolved) must lie below one of the scope's folders, it must be a regular file
// and no larger than the image file limit (`kMaxImageFileBytes`). So a path whose folders or links
// change meanwhile cannot serve a file from outside.
//
// A refusal does not tell whether anything exists outside the scope: a path that cannot be found
// is "not found" only when it would lie inside (its links followed, a dangling one to where it
// points), and "outside the allowed scope" otherwise, as an existing file outside is. A path with
// a NUL byte is refused whole, never read as the part before it. The same scope says which files
// the page may read as images and icons (the shell's image, menu and tray commands).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/unique_fd.h"
#include "shell/page_file_scope.h"

namespace quorin::desktop {

inline constexpr std::string_view kAssetUrlPrefix = "asset://localhost/";

// A file inside the scope, open for reading.
struct AssetFile {
  UniqueFd fd;
  std::filesystem::path path;  // its real path when it was opened
  int64_t size = 0;
};

class AssetScope : public PageFileScope {
 public:
  // Patterns of the form "<folder>/**", with $HOME and $APPDATA replaced by the given folders
  // (a pattern whose variable has no value is left out). Folders are resolved canonically when
  // they exist, so a home reached through a symbolic link still matches.
  AssetScope(const std::vector<std::string>& patterns, const std::string& home,
             const std::string& app_data);

  // The file of the URL, open for reading, or why the URL is refused.
  Result<AssetFile> open(std::string_view url) const;

  // The file at a path, open for reading, under the same checks and with the same messages.
  // Never opens anything but a regular file for reading, so a FIFO or a device cannot block it.
  Result<AssetFile> open_path(const std::string& path) const;

  // open_path's file alone, for the areas that read through the page's scope.
  Result<UniqueFd> open_page_file(const std::string& path) const override;

  const std::vector<std::filesystem::path>& folders() const { return folders_; }

 private:
  bool holds(const std::string& real_path) const;
  bool would_hold(const std::filesystem::path& missing) const;

  std::vector<std::filesystem::path> folders_;
};

// The absolute path an asset URL names, decoded once; not checked against any scope.
Result<std::string> asset_path_of_url(std::string_view url);

// The asset URL of a local path: the prefix and every byte outside [A-Za-z0-9-_.!~*'()]
// percent-encoded (the page's convertFileSrc encodes the same way).
std::string asset_url_for_path(std::string_view path);

}  // namespace quorin::desktop
