/*
 * Resolves the per-user data directory from XDG_DATA_HOME, or from HOME plus .local/share, and
 * appends the application identifier as the last path component.
 */
#include "shell/path_resolver.h"

#include <cstdlib>

namespace quorin {

Result<std::filesystem::path> PathResolver::app_data_dir() const {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && *xdg != '\0') return std::filesystem::path(xdg) / app_identifier_;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".local" / "share" / app_identifier_;
  }
  return fail("unknown path");
}

}  // namespace quorin
