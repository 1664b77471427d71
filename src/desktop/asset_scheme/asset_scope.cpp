#include "asset_scheme/asset_scope.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <memory>

#include "core/image_limits.h"
#include "core/text.h"

namespace quorin::desktop {
namespace {

Result<std::string> percent_decode_once(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    const int high = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) return fail("The asset URL has a malformed percent escape.");
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0') return fail("The asset path contains a NUL byte.");
    out.push_back(byte);
    i += 2;
  }
  return out;
}

std::filesystem::path canonical_or_self(const std::filesystem::path& folder) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(folder.c_str(), nullptr),
                                                       &std::free);
  return resolved ? std::filesystem::path(resolved.get()) : folder.lexically_normal();
}

bool lies_below(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

}  // namespace

AssetScope::AssetScope(const std::vector<std::string>& patterns, const std::string& home,
                       const std::string& app_data) {
  for (std::string pattern : patterns) {
    if (!pattern.ends_with("/**")) continue;  // only whole folders are granted
    pattern.resize(pattern.size() - 3);
    for (const auto& [variable, value] :
         {std::pair<std::string, std::string>{"$HOME", home}, {"$APPDATA", app_data}}) {
      if (!pattern.starts_with(variable)) continue;
      if (value.empty()) {
        pattern.clear();
      } else {
        pattern = value + pattern.substr(variable.size());
      }
    }
    if (pattern.empty() || pattern[0] != '/') continue;
    folders_.push_back(canonical_or_self(pattern));
  }
}

Result<std::string> asset_path_of_url(std::string_view url) {
  if (!url.starts_with(kAssetUrlPrefix)) return fail("Not an asset URL of this application.");
  std::string_view encoded = url.substr(kAssetUrlPrefix.size());
  // A raw '?' or '#' is URL syntax; inside a path they arrive encoded.
  if (const auto end = encoded.find_first_of("?#"); end != std::string_view::npos) {
    encoded = encoded.substr(0, end);
  }
  auto decoded = percent_decode_once(encoded);
  if (!decoded) return pass_error(decoded);
  return decoded->starts_with('/') ? *decoded : "/" + *decoded;
}

Result<AssetFile> AssetScope::open(std::string_view url) const {
  auto decoded = asset_path_of_url(url);
  if (!decoded) return pass_error(decoded);
  return open_path(*decoded);
}

Result<AssetFile> AssetScope::open_path(const std::string& path) const {
  // The page's text may hold what a URL cannot: the system would read only the part before it.
  if (path.find('\0') != std::string::npos) return fail("The asset path contains a NUL byte.");
  const auto outside = [&] {
    return fail("Asset {} is outside the allowed scope.", path_text(path));
  };
  // A path-only descriptor: finding the file has no effect on it, whatever it is (a FIFO or a
  // device is not opened as one).
  UniqueFd found(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!found.valid()) {
    if (!would_hold(path)) return outside();
    return fail("Asset {} was not found.", path_text(path));
  }
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(found.get());
  std::error_code error;
  const std::filesystem::path real = std::filesystem::read_symlink(by_descriptor, error);
  if (error) return fail("Could not check asset {}: {}", path_text(path), error.message());
  // A pipe or socket reached through /proc has no path ("pipe:[…]"), so lies in no folder.
  if (!holds(real.string())) return outside();
  struct stat info {};
  if (::fstat(found.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail("Asset {} is not a file.", path_text(path));
  }
  // Nothing an image file of the application needs is larger; refused like a file outside.
  if (info.st_size > kMaxImageFileBytes) return outside();
  // Reopened through the descriptor, not by name: the very file that was checked.
  UniqueFd readable(::open(by_descriptor.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat opened {};
  if (!readable.valid() || ::fstat(readable.get(), &opened) != 0 || opened.st_dev != info.st_dev ||
      opened.st_ino != info.st_ino) {
    return fail("Could not read asset {}.", path_text(path));
  }
  return AssetFile{std::move(readable), real, static_cast<int64_t>(opened.st_size)};
}

Result<UniqueFd> AssetScope::open_page_file(const std::string& path) const {
  auto file = open_path(path);
  if (!file) return pass_error(file);
  return std::move(file->fd);
}

bool AssetScope::holds(const std::string& real_path) const {
  return std::ranges::any_of(
      folders_, [&](const auto& folder) { return lies_below(real_path, folder.string()); });
}

// Where a path that cannot be found would lie: its links followed as far as they go, a dangling
// one too (to where it points), the missing rest taken as written. So a link to a missing file
// outside lies outside, as a link to an existing one does. A chain of links too long to follow
// counts as outside: nothing tells where it ends.
bool AssetScope::would_hold(const std::filesystem::path& missing) const {
  namespace fs = std::filesystem;
  constexpr int kMaxLinks = 40;  // the system's own bound on links in one lookup
  std::error_code error;
  const fs::path absolute = fs::absolute(missing, error);
  if (error) return false;
  const fs::path relative = absolute.relative_path();
  std::deque<fs::path> rest(relative.begin(), relative.end());
  fs::path resolved = "/";
  int links = 0;
  while (!rest.empty()) {
    const fs::path part = rest.front();
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    const fs::path next = resolved / part;
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      resolved = next;  // a folder, a file, or missing: taken as it is
      continue;
    }
    if (++links > kMaxLinks) return false;
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX), '\0');
    const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
    if (length < 0) return false;
    target.resize(static_cast<size_t>(length));
    const fs::path link_target(target);
    if (link_target.is_absolute()) resolved = "/";
    const fs::path inside = link_target.relative_path();
    rest.insert(rest.begin(), inside.begin(), inside.end());
  }
  return holds(resolved.lexically_normal().string());
}

std::string asset_url_for_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url(kAssetUrlPrefix);
  for (const unsigned char c : path) {
    const bool plain =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 15]);
    }
  }
  return url;
}

}  // namespace quorin::desktop
