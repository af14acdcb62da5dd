#pragma once
// Channels: many senders, one receiver, first in first out; bounded, or unbounded where a sender
// must never wait.
//
//   auto [tx, rx] = channel<Msg>(8);
//   auto tx2 = tx;                          // senders are copied; each copy is one sender
//   tx.send(Msg{...});                      // waits while the channel is full
//   if (!tx2.try_send(Msg{...})) { ... }    // full or receiver gone: the value comes back
//   auto msg = rx.recv_until(deadline);     // a message, kTimedOut, or kSenderDropped once
//                                           // every sender is gone and nothing is left
//   auto [utx, urx] = unbounded_channel<Msg>();  // send never waits; fails only without a receiver
//
// The receiver sees every message sent before the last sender went away. When the receiver is
// gone, sends fail at once and hand the value back.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "vz/core/oneshot.h"  // RecvError

namespace vz::core {

enum class SendFailure {
  kFull,  // try_send only: no room now
  kReceiverGone,
};

// A failed send: why, and the value that was not sent.
template <class T>
struct SendError {
  SendFailure reason;
  T value;
};

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> channel(std::size_t capacity);
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> unbounded_channel();

namespace channel_detail {
template <class T>
struct Shared {
  explicit Shared(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::condition_variable readable;  // a message arrived or the last sender left
  std::condition_variable writable;  // room was made or the receiver left
  std::deque<T> queue;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace channel_detail

template <class T>
class ChannelSender {
 public:
  ChannelSender(const ChannelSender& other) : shared_(other.shared_) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
  }
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~ChannelSender() { close(); }

  // Queues `value` without waiting.
  [[nodiscard]] std::expected<void, SendError<T>> try_send(T value) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->receiver_alive) return fail(SendFailure::kReceiverGone, std::move(value));
    if (shared_->queue.size() >= shared_->capacity) return fail(SendFailure::kFull, std::move(value));
    shared_->queue.push_back(std::move(value));
    shared_->readable.notify_one();
    return {};
  }

  // Queues `value`, waiting while the channel is full. Fails only when the receiver is gone.
  std::expected<void, SendError<T>> send(T value) {
    std::unique_lock lock(shared_->mutex);
    shared_->writable.wait(lock, [&] { return !shared_->receiver_alive || shared_->queue.size() < shared_->capacity; });
    if (!shared_->receiver_alive) return fail(SendFailure::kReceiverGone, std::move(value));
    shared_->queue.push_back(std::move(value));
    shared_->readable.notify_one();
    return {};
  }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> channel<T>(std::size_t);
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> unbounded_channel<T>();
  explicit ChannelSender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  static std::unexpected<SendError<T>> fail(SendFailure reason, T value) {
    return std::unexpected(SendError<T>{reason, std::move(value)});
  }

  // The reference goes after the lock is released: when it is the last one, the mutex goes with it.
  void close() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      if (--shared_->senders == 0) shared_->readable.notify_all();
    }
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~ChannelReceiver() { close(); }

  // The oldest message, waiting for one. kSenderDropped once every sender is gone and the queue
  // is empty.
  [[nodiscard]] std::expected<T, RecvError> recv() {
    std::unique_lock lock(shared_->mutex);
    shared_->readable.wait(lock, [&] { return ready(); });
    return take();
  }

  // As recv(), giving up at `deadline` (kTimedOut). A deadline in the past only looks.
  template <class Clock, class Duration>
  [[nodiscard]] std::expected<T, RecvError> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->readable.wait_until(lock, deadline, [&] { return ready(); })) {
      return std::unexpected(RecvError::kTimedOut);
    }
    return take();
  }

  // The oldest message if one is queued, without waiting: kTimedOut when none is, kSenderDropped
  // once every sender is gone and nothing is left.
  [[nodiscard]] std::expected<T, RecvError> try_recv() {
    std::lock_guard lock(shared_->mutex);
    if (!ready()) return std::unexpected(RecvError::kTimedOut);
    return take();
  }

  template <class Rep, class Period>
  [[nodiscard]] std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    return recv_until(std::chrono::steady_clock::now() + timeout);
  }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> channel<T>(std::size_t);
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> unbounded_channel<T>();
  explicit ChannelReceiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  bool ready() const { return !shared_->queue.empty() || shared_->senders == 0; }

  // Called with the lock held once ready().
  std::expected<T, RecvError> take() {
    if (shared_->queue.empty()) return std::unexpected(RecvError::kSenderDropped);
    T value = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    shared_->writable.notify_one();
    return value;
  }

  // Messages still queued are dropped with the receiver, so their resources go at once.
  void close() {
    if (!shared_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      dropped.swap(shared_->queue);
      shared_->writable.notify_all();
    }
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// A channel holding at most `capacity` (at least 1) messages.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> channel(std::size_t capacity) {
  auto shared = std::make_shared<channel_detail::Shared<T>>(capacity < 1 ? 1 : capacity);
  return {ChannelSender<T>(shared), ChannelReceiver<T>(shared)};
}

// A channel without a limit: send() never waits and fails only once the receiver is gone.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> unbounded_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>(std::numeric_limits<std::size_t>::max());
  return {ChannelSender<T>(shared), ChannelReceiver<T>(shared)};
}

}  // namespace vz::core
