#pragma once
// The set of paths that are queued or being processed by one queue's worker.
//
// Two paths are one entry when their components are equal ("a//b.png" and "a/b.png"). On this
// platform that is exactly the equality of the path texts once every run of separators is folded
// into one, so the set keeps those texts in a hash set: one hash per lookup, where an ordered set
// of paths compares component by component on every step down its tree.

#include <cstddef>
#include <filesystem>
#include <string>
#include <unordered_set>

namespace quorin {

class PendingPathSet {
 public:
  // True when the path was not pending yet (it is now).
  bool insert(const std::filesystem::path& path);
  // The number of entries removed: 0 or 1.
  size_t erase(const std::filesystem::path& path);
  size_t count(const std::filesystem::path& path) const;
  size_t size() const { return paths_.size(); }
  bool empty() const { return paths_.empty(); }
  void clear() { paths_.clear(); }

 private:
  std::unordered_set<std::string> paths_;
};

}  // namespace quorin
