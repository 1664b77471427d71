/*
 * Builds the shell state that every AppHandle copy shares, putting in a NoOpener when none is
 * given, and delivers events.
 */
#include "shell/app_handle.h"

namespace quorin {

AppHandle::AppHandle(std::shared_ptr<EventSink> events, std::shared_ptr<Runtime> runtime,
                     PathResolver paths, std::shared_ptr<Opener> opener)
    : shared_(std::make_shared<Shared>(std::move(events), std::move(runtime), std::move(paths),
                                       opener ? std::move(opener)
                                              : std::make_shared<NoOpener>())) {}

void AppHandle::emit(std::string_view event, const OrderedJson& payload) const noexcept {
  // catch (...) keeps emit noexcept; an exception escaping it would terminate the program.
  try {
    if (shared_->events) shared_->events->emit(event, payload);
  } catch (...) {
    // An event that cannot be delivered changes nothing for the sender.
  }
}

}  // namespace quorin
