#pragma once
// The local files that the page may read by their path: the shell's own scope (the desktop's
// asset scope), kept as the application's managed state so that every area that takes a path
// from the page (images, menu and tray icons) reads through the one scope and its messages.

#include <string>

#include "core/result.h"
#include "core/unique_fd.h"

namespace quorin {

class PageFileScope {
 public:
  virtual ~PageFileScope() = default;

  // The regular file at `path`, open for reading, or the scope's refusal, which tells nothing of
  // files outside it. Never blocks: only a regular file is ever opened for reading.
  virtual Result<UniqueFd> open_page_file(const std::string& path) const = 0;
};

}  // namespace quorin
