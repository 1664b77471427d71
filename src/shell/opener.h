#pragma once
// The shell's opener as the back end sees it: hands a URL to the desktop's default handler
// (the browser for web addresses). The desktop shell provides the real one; the headless
// handle records what it is asked to open. Implementations are safe for concurrent access.

#include <string>

#include "core/result.h"

namespace quorin {

class Opener {
 public:
  virtual ~Opener() = default;

  // Opens the URL, or answers why it cannot. Only URLs that the configuration allows are
  // opened (see opener_scope.h); anything else is refused before the desktop is asked.
  virtual Status open_url(const std::string& url) = 0;
};

// The opener of a handle made without one: refuses every URL.
class NoOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override;
};

}  // namespace quorin
