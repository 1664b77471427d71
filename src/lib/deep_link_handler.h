#pragma once
// The listener of "deep-link://new-url" that the setup step subscribes.

#include <string>

#include "shell/app_handle.h"

namespace quorin {

// Takes the delivery's payload (the JSON text of an array of URL strings). When every element is
// an absolute URL, each one that carries a sign-in token starts one detached completion task
// with the managed AuthService, provided that its pending sign-in admits the token (a sign-in
// started on this device is pending, or the token completed one within the hour; otherwise
// one "auth-error" says the link was not requested here); a payload that is not such an array
// is ignored whole. Returns at once and never fails.
void handle_deep_link_urls(const AppHandle& app, const std::string& payload) noexcept;

}  // namespace quorin
