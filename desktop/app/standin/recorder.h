#pragma once
// The recorder's and the uploader's threads as the setup step starts them. The recorder keeps its
// bounded channels and answers at once; the uploader waits idle. Both end when destroyed.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace vz::app {

// A channel of at most `capacity` messages; send waits while it is full.
template <typename T>
class BoundedChannel {
 public:
  explicit BoundedChannel(std::size_t capacity) : capacity_(capacity) {}
  // False once the channel is closed.
  bool send(T message) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
    if (closed_) return false;
    queue_.push_back(std::move(message));
    changed_.notify_all();
    return true;
  }
  // None once the channel is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    T message = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return message;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> queue_;
  bool closed_ = false;
};

struct EndSegment {
  bool keep = false;
};
struct StopRecorder {
  std::promise<void> done;
};
using RecorderMessage = std::variant<EndSegment, StopRecorder>;

class Recorder {
 public:
  explicit Recorder(std::filesystem::path recordings);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void end_capture_segment(bool keep);
  // Sends stop and waits at most 120 s for the answer.
  void stop();

  const BoundedChannel<int>& audio_channel() const { return audio_; }

 private:
  std::filesystem::path recordings_;
  BoundedChannel<int> audio_{8};
  BoundedChannel<RecorderMessage> commands_{256};
  BoundedChannel<int> frames_{256};
  std::jthread audio_thread_;
  std::jthread thread_;
};

class Uploader {
 public:
  Uploader();
  ~Uploader();
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::jthread thread_;
};

}  // namespace vz::app
