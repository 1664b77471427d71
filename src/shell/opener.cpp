/*
 * Refuses every URL: one the scope check disallows with that check's message, any other because no
 * opener exists.
 */
#include "shell/opener.h"

#include "shell/opener_scope.h"

namespace quorin {

Status NoOpener::open_url(const std::string& url) {
  if (auto allowed = check_openable_url(url); !allowed) return allowed;
  return fail("No opener is available to open {}.", url);
}

}  // namespace quorin
