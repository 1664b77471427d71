#include "lib/deep_link_handler.h"

namespace quorin {

void handle_deep_link_urls(const AppHandle& /*app*/, const std::string& /*payload*/) noexcept {}

}  // namespace quorin
