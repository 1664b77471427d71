#pragma once
// Which local files the page may load through the `asset` scheme.
//
// URLs are asset://localhost/ followed by the percent-encoded absolute path (the leading slash
// may be encoded or not). The path is percent-decoded exactly once, resolved canonically
// (`..`, `.`, repeated slashes and symbolic links) and allowed only when the resolved file lies
// below one of the scope's folders.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorin::desktop {

inline constexpr std::string_view kAssetUrlPrefix = "asset://localhost/";

class AssetScope {
 public:
  // Patterns of the form "<folder>/**", with $HOME and $APPDATA replaced by the given folders
  // (a pattern whose variable has no value is left out). Folders are resolved canonically when
  // they exist, so a home reached through a symbolic link still matches.
  AssetScope(const std::vector<std::string>& patterns, const std::string& home,
             const std::string& app_data);

  // The resolved path of an existing file inside the scope, or why the URL is refused.
  Result<std::filesystem::path> resolve(std::string_view url) const;

  const std::vector<std::filesystem::path>& folders() const { return folders_; }

 private:
  std::vector<std::filesystem::path> folders_;
};

// The asset URL of a local path: the prefix and every byte outside [A-Za-z0-9-_.!~*'()]
// percent-encoded (the page's convertFileSrc encodes the same way).
std::string asset_url_for_path(std::string_view path);

}  // namespace quorin::desktop
