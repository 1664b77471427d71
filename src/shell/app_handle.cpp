#include "shell/app_handle.h"

namespace quorin {

AppHandle::AppHandle(std::shared_ptr<EventSink> events, std::shared_ptr<Runtime> runtime,
                     PathResolver paths)
    : shared_(std::make_shared<Shared>(std::move(events), std::move(runtime), std::move(paths))) {}

void AppHandle::emit(std::string_view event, const OrderedJson& payload) const noexcept {
  try {
    if (shared_->events) shared_->events->emit(event, payload);
  } catch (...) {
    // An event that cannot be delivered changes nothing for the sender.
  }
}

}  // namespace quorin
