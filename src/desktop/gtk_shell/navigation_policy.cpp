/*
 * Installs the view's navigation rules. A decide-policy navigation is allowed when its URL's
 * origin is the application's, its scheme is one of the local-document ones, or its origin is
 * among the frame origins taken from the content security policy; new-window requests are always
 * ignored. Frame and main-frame navigations look alike at that stage, so the response stage checks
 * the main frame's main resource again and ignores it when its origin is not the application's.
 * enforce_navigation_policy connects both signals and borrows the policy as signal data.
 */
#include "gtk_shell/navigation_policy.h"

#include <algorithm>
#include <sstream>

#include "gtk_shell/page_events.h"

namespace quorin::desktop {
namespace {

// URLs with these schemes pass the navigation check whatever origin_of gives for them.
bool is_local_document(const char* uri) {
  return g_str_has_prefix(uri, "about:") || g_str_has_prefix(uri, "data:") ||
         g_str_has_prefix(uri, "blob:");
}

gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                gpointer data) {
  const auto* policy = static_cast<const NavigationPolicy*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Also fired for frames, with no way to tell them apart: allow what a frame may load here
      // and refuse a foreign main-frame resource when its response arrives.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string origin = origin_of(uri);
      const bool allowed =
          origin == policy->app_origin || is_local_document(uri) ||
          std::ranges::find(policy->frame_origins, origin) != policy->frame_origins.end();
      if (allowed) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Returning FALSE leaves the responses of frames and subresources to WebKit's default
      // handling.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision))
        return FALSE;
      const char* uri = webkit_uri_request_get_uri(
          webkit_response_policy_decision_get_request(response_decision));
      // A main-frame page from a frame origin got past the navigation stage, so here only the
      // application's origin is let through.
      if (origin_of(uri) != policy->app_origin) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// Returning null from create means no view was made, so the requested window does not open.
GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

std::vector<std::string> frame_origins_of(const std::string& csp) {
  std::vector<std::string> frame, child;
  std::stringstream directives(csp);
  std::string directive;
  while (std::getline(directives, directive, ';')) {
    std::stringstream words(directive);
    std::string name, source;
    words >> name;
    // Only these two directive names are read, compared exactly as written.
    auto* into = name == "frame-src" ? &frame : name == "child-src" ? &child : nullptr;
    if (into == nullptr) continue;
    while (words >> source) {
      const std::string origin = origin_of(source.c_str());
      if (source.find("://") != std::string::npos && !origin.empty()) into->push_back(origin);
    }
  }
  // child-src is used only when frame-src yielded no origin, including when frame-src is present
  // but lists only keywords.
  return frame.empty() ? child : frame;
}

void enforce_navigation_policy(WebKitWebView* view, const NavigationPolicy* policy) {
  // The pointer is kept as signal data without a copy, which is why the policy must outlive the
  // view; const is cast away only to fit gpointer.
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide),
                   const_cast<NavigationPolicy*>(policy));
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), nullptr);
}

}  // namespace quorin::desktop
