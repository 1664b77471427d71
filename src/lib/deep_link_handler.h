#pragma once
// The listener of "deep-link://new-url" that the setup step subscribes.

#include <string>

#include "shell/app_handle.h"

namespace quorin {

// Takes the delivery's payload (the JSON text of an array of URL strings). When every element is
// an absolute URL, each one that carries a sign-in token starts one detached completion task
// with the managed AuthService; otherwise the whole delivery is ignored. Reports nothing itself,
// returns at once and never fails.
void handle_deep_link_urls(const AppHandle& app, const std::string& payload) noexcept;

}  // namespace quorin
