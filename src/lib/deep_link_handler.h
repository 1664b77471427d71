#pragma once
// The listener of "deep-link://new-url" that the setup step subscribes.

#include <string>

#include "shell/app_handle.h"

namespace quorin {

// Takes the delivery's payload (the JSON text of an array of URL strings); returns nothing and
// never fails. Sign-in completion from deep links arrives with the account service; until then a
// delivery is received and does nothing.
void handle_deep_link_urls(const AppHandle& app, const std::string& payload) noexcept;

}  // namespace quorin
