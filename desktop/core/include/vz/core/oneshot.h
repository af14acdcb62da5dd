#pragma once
// One-shot channels: one value from one thread to another.
//
//   auto [tx, rx] = oneshot<int>();
//   runtime.spawn_blocking([tx = std::move(tx)]() mutable { tx.send(compute()); });
//   auto value = rx.recv();   // the value, or RecvError::kSenderDropped if the task never sent
//
// A sender destroyed without sending wakes the receiver with an error, so a task that throws or
// is discarded never leaves its receiver hanging.
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vz::core {

enum class RecvError {
  kSenderDropped,  // the sender is gone without sending, or the value was already received
  kTimedOut,
};

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

namespace oneshot_detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace oneshot_detail

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  // Hands `value` to the receiver; a sender sends once. False, with the value dropped, when the
  // receiver is gone.
  bool send(T value) {
    assert(shared_ && "a one-shot sender sends once");
    if (!shared_) return false;
    bool delivered;
    {
      std::lock_guard lock(shared_->mutex);
      delivered = shared_->receiver_alive;
      if (delivered) shared_->value.emplace(std::move(value));
      shared_->sender_alive = false;
      shared_->cv.notify_all();
    }
    shared_.reset();
    return delivered;
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
  explicit OneshotSender(std::shared_ptr<oneshot_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  void close() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->sender_alive = false;
    shared_->cv.notify_all();
  }

  std::shared_ptr<oneshot_detail::Shared<T>> shared_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~OneshotReceiver() { close(); }

  // Waits for the value. Fails when the sender is gone without sending.
  [[nodiscard]] std::expected<T, RecvError> recv() {
    assert(shared_ && "receiving on a moved-from receiver");
    std::unique_lock lock(shared_->mutex);
    shared_->cv.wait(lock, [&] { return !shared_->sender_alive; });
    return take();
  }

  // As recv(), giving up after `timeout` (kTimedOut).
  template <class Rep, class Period>
  [[nodiscard]] std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    assert(shared_ && "receiving on a moved-from receiver");
    std::unique_lock lock(shared_->mutex);
    if (!shared_->cv.wait_for(lock, timeout, [&] { return !shared_->sender_alive; })) {
      return std::unexpected(RecvError::kTimedOut);
    }
    return take();
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
  explicit OneshotReceiver(std::shared_ptr<oneshot_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  // Called with the lock held once the sender is done.
  std::expected<T, RecvError> take() {
    if (!shared_->value) return std::unexpected(RecvError::kSenderDropped);
    T value = std::move(*shared_->value);
    shared_->value.reset();
    return value;
  }

  void close() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
  }

  std::shared_ptr<oneshot_detail::Shared<T>> shared_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto shared = std::make_shared<oneshot_detail::Shared<T>>();
  return {OneshotSender<T>(shared), OneshotReceiver<T>(shared)};
}

}  // namespace vz::core
