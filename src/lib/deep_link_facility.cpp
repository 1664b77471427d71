#include "lib/deep_link_facility.h"

namespace quorin {

void DeepLinkFacility::listen(Listener listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void DeepLinkFacility::deliver(const std::string& payload) const {
  // Deliveries are serialised, so listeners see them one at a time, in order.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& listener : listeners_) {
    try {
      listener(payload);
    } catch (...) {
      // A listener never takes the shell down.
    }
  }
}

}  // namespace quorin
