#pragma once
// The shell's deep-link facility as the back end sees it. The shell hands every delivery of URLs
// of the application's scheme to the facility, which passes it to its listeners as the event
// "deep-link://new-url": the payload is the JSON text of the array of URL strings, in delivery
// order. Listeners run on the delivering thread, one delivery at a time.
//
// The shell registers one facility as managed state before the setup step runs; the setup step
// subscribes to it. Safe for concurrent access.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quorin {

inline constexpr char kDeepLinkEvent[] = "deep-link://new-url";

class DeepLinkFacility {
 public:
  using Listener = std::function<void(const std::string& payload)>;

  // There is no unsubscription: a listener lasts as long as the process.
  void listen(Listener listener);

  // Calls every listener with the payload. A listener's exception is swallowed.
  void deliver(const std::string& payload) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
};

}  // namespace quorin
