#include <cstdio>

#include "quorin/build_settings.h"
#include "shell/path_resolver.h"

int main() {
  quorin::PathResolver paths(quorin::build_settings::kAppIdentifier);
  const auto dir = paths.app_data_dir();
  if (!dir) {
    std::fprintf(stderr, "Could not resolve app data directory: %s\n", dir.error().c_str());
    return 1;
  }
  std::printf("Quorin data directory: %s\n", dir->c_str());
  return 0;
}
