#pragma once
// The queue between the input callback and the capture thread: a bounded lock-free
// multi-producer single-consumer queue whose chunk entries borrow sample buffers from a
// preallocated pool. Producers never block and never allocate; a full queue or an empty pool
// drops the entry.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <semaphore>
#include <vector>

namespace vz::voices {

// A bounded multi-producer multi-consumer ring of trivially copyable values (sequence-numbered
// cells); try_push and try_pop never block.
template <class T>
class BoundedRing {
 public:
  explicit BoundedRing(std::size_t capacity) : cells_(capacity), capacity_(capacity) {
    for (std::size_t i = 0; i < capacity; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
  }
  bool try_push(const T& value) {
    std::size_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = cells_[pos % capacity_];
      const std::size_t seq = cell.sequence.load(std::memory_order_acquire);
      const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
      if (diff == 0) {
        if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          cell.value = value;
          cell.sequence.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;  // full
      } else {
        pos = tail_.load(std::memory_order_relaxed);
      }
    }
  }
  std::optional<T> try_pop() {
    std::size_t pos = head_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = cells_[pos % capacity_];
      const std::size_t seq = cell.sequence.load(std::memory_order_acquire);
      const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos + 1);
      if (diff == 0) {
        if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          T value = cell.value;
          cell.sequence.store(pos + capacity_, std::memory_order_release);
          return value;
        }
      } else if (diff < 0) {
        return std::nullopt;  // empty
      } else {
        pos = head_.load(std::memory_order_relaxed);
      }
    }
  }

 private:
  struct Cell {
    std::atomic<std::size_t> sequence;
    T value{};
  };
  std::vector<Cell> cells_;
  const std::size_t capacity_;
  alignas(64) std::atomic<std::size_t> tail_{0};
  alignas(64) std::atomic<std::size_t> head_{0};
};

// One queue entry: a chunk in pool buffer `buffer`, or (buffer < 0) a wake-up only.
struct CaptureEntry {
  int32_t buffer = -1;
  uint32_t frames = 0;
  uint64_t host_time_ns = 0;
  uint64_t latency_ns = 0;
  uint32_t rate = 0;
};

class CaptureQueue {
 public:
  static constexpr std::size_t kEntries = 512;
  // Frames per pool buffer; a larger callback is split into several chunks.
  static constexpr uint32_t kBufferFrames = 2048;
  // Every queued entry may hold a buffer, and the capture thread holds one while it hands it out.
  static constexpr std::size_t kBuffers = kEntries + 2;

  CaptureQueue();

  // Producers (the input callback, wake-ups): never block; false when the entry was dropped.
  bool offer(const CaptureEntry& entry);
  // A pool buffer's memory for a producer to fill, or none when the pool is empty.
  std::optional<int32_t> take_buffer();
  void give_back(int32_t buffer);
  float* buffer_data(int32_t buffer) { return buffers_[static_cast<std::size_t>(buffer)].data(); }
  std::vector<float>& buffer(int32_t buffer) { return buffers_[static_cast<std::size_t>(buffer)]; }

  // The consumer: the next entry, waiting at most `wait`; none on time-out.
  std::optional<CaptureEntry> wait_pop(std::chrono::milliseconds wait);
  // Drops every waiting entry, returning its buffer to the pool.
  void discard_all();
  void close() { closed_.store(true, std::memory_order_release); }
  bool closed() const { return closed_.load(std::memory_order_acquire); }

 private:
  BoundedRing<CaptureEntry> entries_{kEntries};
  BoundedRing<int32_t> free_{kBuffers};
  std::counting_semaphore<kEntries + 1> ready_{0};
  std::vector<std::vector<float>> buffers_;
  std::atomic<bool> closed_{false};
};

}  // namespace vz::voices
