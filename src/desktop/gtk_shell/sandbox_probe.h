#pragma once
// Whether WebKit's web-process sandbox (bubblewrap) can run here.

#include "core/result.h"

namespace quorin::desktop {

// Runs bubblewrap once with every namespace unshared. Ok when it can; otherwise why not.
Status probe_web_sandbox();

}  // namespace quorin::desktop
