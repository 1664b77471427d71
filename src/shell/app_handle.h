#pragma once
// AppHandle: what the back end asks of the shell: event emission, the asynchronous runtime,
// the path resolver, the opener and managed state. A cheap value: copies share one shell and may be
// handed to any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "core/json.h"
#include "shell/opener.h"
#include "shell/path_resolver.h"
#include "shell/runtime.h"

namespace quorin {

// Delivers events to the front end. Implementations are safe for concurrent access.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const OrderedJson& payload) = 0;
};

class AppHandle {
 public:
  // A handle made without an opener refuses every URL (NoOpener).
  AppHandle(std::shared_ptr<EventSink> events, std::shared_ptr<Runtime> runtime, PathResolver paths,
            std::shared_ptr<Opener> opener = nullptr);

  // Fire and forget: a failed emission is ignored and never reaches the caller.
  void emit(std::string_view event, const OrderedJson& payload) const noexcept;

  Runtime& runtime() const { return *shared_->runtime; }
  const PathResolver& path() const { return shared_->paths; }
  Opener& opener() const { return *shared_->opener; }

  // Managed state: one shared value per type, set once by the setup step.
  template <class T>
  void manage(std::shared_ptr<T> state) const {
    std::lock_guard<std::mutex> lock(shared_->state_mutex);
    shared_->states[std::type_index(typeid(T))] = std::move(state);
  }

  // The managed value of type T, or null when none was set.
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard<std::mutex> lock(shared_->state_mutex);
    const auto found = shared_->states.find(std::type_index(typeid(T)));
    if (found == shared_->states.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

  // The managed value of type T, made by `make` on first use: state that the application owns
  // rather than the process (the shell's resource tables, the runs' claims), so that each
  // application, as each test's, has its own. `make` runs under the state lock: it must not use
  // the handle's managed state.
  template <class T, class Make>
  std::shared_ptr<T> state_or(Make make) const {
    std::lock_guard<std::mutex> lock(shared_->state_mutex);
    auto& slot = shared_->states[std::type_index(typeid(T))];
    if (!slot) slot = std::shared_ptr<T>(make());
    return std::static_pointer_cast<T>(slot);
  }
  template <class T>
  std::shared_ptr<T> state_or_default() const {
    return state_or<T>([] { return std::make_shared<T>(); });
  }

 private:
  struct Shared;

 public:
  // A handle that does not keep the application alive: for the application's own state that
  // must reach it again (a registry whose widgets emit events), which would otherwise keep it
  // alive for ever.
  class Weak {
   public:
    // The application, or nothing once its last handle is gone.
    std::optional<AppHandle> lock() const;

   private:
    friend class AppHandle;
    std::weak_ptr<Shared> shared_;
  };
  Weak weak() const {
    Weak weak;
    weak.shared_ = shared_;
    return weak;
  }

 private:
  explicit AppHandle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  struct Shared {
    Shared(std::shared_ptr<EventSink> e, std::shared_ptr<Runtime> r, PathResolver p,
           std::shared_ptr<Opener> o)
        : events(std::move(e)), runtime(std::move(r)), paths(std::move(p)), opener(std::move(o)) {}
    std::shared_ptr<EventSink> events;
    std::shared_ptr<Runtime> runtime;
    PathResolver paths;
    std::shared_ptr<Opener> opener;
    std::mutex state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  };
  std::shared_ptr<Shared> shared_;
};

inline std::optional<AppHandle> AppHandle::Weak::lock() const {
  auto shared = shared_.lock();
  if (!shared) return std::nullopt;
  return AppHandle(std::move(shared));
}

}  // namespace quorin
