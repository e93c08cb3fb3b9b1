// A channel between two threads: one sender, one receiver, unbounded, with a
// timed receive, and each side seeing when the other end is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tavolin::util {

namespace channel_detail {
template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace channel_detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { close(); }

  // False when the receiver is gone (the item is dropped).
  bool send(T item) {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::move(item));
    state_->ready.notify_one();
    return true;
  }

  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
    }
    state_->ready.notify_all();
    state_.reset();
  }

 private:
  std::shared_ptr<channel_detail::State<T>> state_;
};

enum class RecvStatus { Received, TimedOut, Disconnected };

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // Waits until an item arrives, the sender is gone with nothing left, or `until` passes.
  template <class Clock, class Duration>
  RecvStatus recv_until(std::chrono::time_point<Clock, Duration> until, std::optional<T>& out) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_until(lock, until, [&] { return !state_->items.empty() || !state_->sender_alive; });
    return take(out);
  }

  // Waits without limit for an item or for the sender to go.
  RecvStatus recv(std::optional<T>& out) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->items.empty() || !state_->sender_alive; });
    return take(out);
  }

  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->items.clear();
    }
    state_.reset();
  }

 private:
  RecvStatus take(std::optional<T>& out) {
    if (!state_->items.empty()) {
      out.emplace(std::move(state_->items.front()));
      state_->items.pop_front();
      return RecvStatus::Received;
    }
    return state_->sender_alive ? RecvStatus::TimedOut : RecvStatus::Disconnected;
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tavolin::util
