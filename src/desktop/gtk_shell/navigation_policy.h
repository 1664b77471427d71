#pragma once
// Keeps the window on the application's origin: navigations to other origins and new windows
// are refused. Origins that the content security policy allows as frames may load in frames.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace quorin::desktop {

struct NavigationPolicy {
  std::string app_origin;
  std::vector<std::string> frame_origins;  // from the policy's frame-src / child-src
};

// The full origins (scheme://host[:port]) named by the frame-src directive of a content
// security policy, or by child-src when it has none.
std::vector<std::string> frame_origins_of(const std::string& csp);

// Connects the view's decide-policy and create signals. policy must outlive the view.
void enforce_navigation_policy(WebKitWebView* view, const NavigationPolicy* policy);

}  // namespace quorin::desktop
