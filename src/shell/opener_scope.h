#pragma once
// The URLs that the configuration's opener grant allows: "mailto:*", "tel:*", "http://*" and
// "https://*". A file path, a file: or javascript: URL, or an empty string is refused.

#include <string_view>

#include "core/result.h"

namespace quorin {

// Ok when the URL matches one of the allowed patterns; otherwise the opener's refusal.
Status check_openable_url(std::string_view url);

}  // namespace quorin
