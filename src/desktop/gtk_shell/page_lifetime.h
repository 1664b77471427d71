#pragma once
// The end of a page as the shell's areas see it: when the page has gone (its web process ended,
// or the main frame committed another document) its calls are dropped by the call road, and
// what an area holds for it alone (its open images, say) is let go, since no later page can name
// it. Safe from any thread; the hooks run on the main thread.

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace quorin::desktop {

class PageLifetime {
 public:
  void on_page_gone(std::function<void()> let_go) {
    std::lock_guard lock(mutex_);
    hooks_.push_back(std::move(let_go));
  }

  void page_gone() {
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lock(mutex_);
      hooks = hooks_;
    }
    for (const auto& hook : hooks) hook();
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> hooks_;
};

}  // namespace quorin::desktop
