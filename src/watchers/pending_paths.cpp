#include "watchers/pending_paths.h"

namespace quorin {
namespace {

// The path's text with each run of separators folded into one: equal keys, equal components.
std::string component_key(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.find("//") == std::string::npos) return text;
  std::string key;
  key.reserve(text.size());
  for (const char c : text) {
    if (c == '/' && !key.empty() && key.back() == '/') continue;
    key.push_back(c);
  }
  return key;
}

}  // namespace

bool PendingPathSet::insert(const std::filesystem::path& path) {
  return paths_.insert(component_key(path)).second;
}

size_t PendingPathSet::erase(const std::filesystem::path& path) {
  return paths_.erase(component_key(path));
}

size_t PendingPathSet::count(const std::filesystem::path& path) const {
  return paths_.count(component_key(path));
}

}  // namespace quorin
