#pragma once
// A bounded multi-producer, single-consumer channel with sender counting: copies of a Sender
// count as senders; recv() answers nothing once the channel is empty and every sender is gone.
//
// Safe for concurrent access.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quorin {

enum class SendStatus { kSent, kFull, kDisconnected };

namespace channel_detail {

template <class T>
struct State {
  explicit State(size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> items;
  size_t capacity;
  size_t senders = 0;
  bool receiver_alive = true;
  // Who sleeps on the condition variables, so that nobody is signalled who does not wait.
  size_t senders_waiting = 0;
  bool receiver_waiting = false;

  // A sender that found the channel full sleeps until half of it has drained (or until it is
  // empty, for a capacity of 1), not until the first free slot: a producer faster than the
  // receiver then wakes once per half a channel instead of once per item.
  bool time_to_wake_senders() const { return senders_waiting > 0 && items.size() <= capacity / 2; }
};

}  // namespace channel_detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { retain(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Blocks while the channel is full. kDisconnected when the receiver is gone.
  SendStatus send(T value) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->receiver_alive && state_->items.size() >= state_->capacity) {
      ++state_->senders_waiting;
      state_->not_full.wait(
          lock, [&] { return !state_->receiver_alive || state_->items.size() < state_->capacity; });
      --state_->senders_waiting;
    }
    if (!state_->receiver_alive) return SendStatus::kDisconnected;
    push(std::move(value));
    return SendStatus::kSent;
  }

  // Never blocks: kFull when the channel holds its capacity.
  SendStatus try_send(T value) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->receiver_alive) return SendStatus::kDisconnected;
    if (state_->items.size() >= state_->capacity) return SendStatus::kFull;
    push(std::move(value));
    return SendStatus::kSent;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(size_t);
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {
    retain();
  }
  // Under the lock.
  void push(T value) {
    state_->items.push_back(std::move(value));
    if (state_->receiver_waiting) state_->not_empty.notify_one();
  }
  void retain() {
    if (!state_) return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (--state_->senders == 0) state_->not_empty.notify_all();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->receiver_alive = false;
    state_->items.clear();
    state_->not_full.notify_all();
  }

  // Blocks for the next value; nothing once the channel is empty and every sender is gone.
  std::optional<T> recv() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->items.empty() && state_->senders > 0) {
      state_->receiver_waiting = true;
      state_->not_empty.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
      state_->receiver_waiting = false;
    }
    if (state_->items.empty()) return std::nullopt;
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    if (state_->time_to_wake_senders()) state_->not_full.notify_all();
    return value;
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->items.size();
  }

  // A copy of the value the next recv() answers, left in the channel; nothing when it is empty.
  std::optional<T> peek() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    return state_->items.front();
  }

  // Copies of the first `count` values (fewer when the channel holds fewer), left in the channel.
  std::vector<T> peek_front(size_t count) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<T> values;
    for (size_t i = 0; i < count && i < state_->items.size(); ++i) values.push_back(state_->items[i]);
    return values;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(size_t);
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(size_t capacity) {
  auto state = std::make_shared<channel_detail::State<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quorin
