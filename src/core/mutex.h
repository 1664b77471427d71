#pragma once
// Mutex<T>: a lock that owns its value and marks itself poisoned when an exception unwinds
// through a holder of the lock, so callers can decide what a poisoned value means
// ("a poisoned lock counts as empty") instead of crashing.
//
// Safe for concurrent access.

#include <exception>
#include <mutex>
#include <utility>

namespace quorin {

template <class T>
class Mutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          was_poisoned_(other.was_poisoned_),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;

    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_ = true;
      }
    }

    // True when the lock was already poisoned when this guard took it.
    bool was_poisoned() const { return was_poisoned_; }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

   private:
    friend class Mutex;
    explicit Guard(Mutex* owner)
        : owner_(owner),
          lock_(owner->mutex_),
          was_poisoned_(owner->poisoned_),
          exceptions_at_entry_(std::uncaught_exceptions()) {}

    Mutex* owner_;
    std::unique_lock<std::mutex> lock_;
    bool was_poisoned_;
    int exceptions_at_entry_;
  };

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Blocks until the lock is free. The guard is usable whether or not the lock is poisoned.
  Guard lock() { return Guard(this); }

  bool is_poisoned() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return poisoned_;
  }

  void clear_poison() {
    std::lock_guard<std::mutex> hold(mutex_);
    poisoned_ = false;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace quorin
