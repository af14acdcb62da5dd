#pragma once
// Stage slots: the newest-only mailboxes that chain the engine's stage threads.
//
// A slot keeps only what the next stage can still use: put() replaces whatever is pending, so a
// slow stage works on the newest item and drops the rest instead of building up latency.
// take() waits for an item or for close(); items queued before close() are still delivered.
// Every change wakes all waiters, because a producer waiting for room (the video-file queue)
// and a consumer waiting for an item may share the condition variable.
//
// A thread that throws while it holds a slot's lock poisons it: later put()/take() throw
// FatalError, which ends the calling stage, whose guard then stops the other stages. close()
// ignores the poison, so a failing thread can always stop the others.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "vz/core/poison_lock.h"

namespace vz::engine {

// An unrecoverable failure that ends the current thread. Only the named guards catch it: the
// stage guards (which stop all stages), the joins (which turn it into an error text) and the
// camera thread's guard around the engine run.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail_fatally(const std::string& what) { throw FatalError(what); }

// The guard of a lock that must not be poisoned: a poisoned one fails the thread fatally.
template <class Guard>
Guard must(std::expected<Guard, core::PoisonError> guard) {
  if (!guard) fail_fatally(std::string(guard.error().message()));
  return std::move(*guard);
}

template <class T>
class Slot {
 public:
  // Drops every pending item, queues `item` and wakes all waiters.
  void put(T item) {
    std::deque<T> dropped;  // freed after the lock is released
    {
      auto guard = locked();
      dropped.swap(queue_);
      queue_.push_back(std::move(item));
    }
    cond_.notify_all();
  }

  // Waits for an item or for the slot to close. The oldest item, or none once the slot is
  // closed and empty.
  std::optional<T> take() {
    std::optional<T> item;
    {
      auto guard = locked();
      wait_for_item(guard);
      if (queue_.empty()) return std::nullopt;
      item.emplace(std::move(queue_.front()));
      queue_.pop_front();
    }
    cond_.notify_all();
    return item;
  }

  // As take(), but answers the newest item and drops all older ones.
  std::optional<T> take_latest() {
    std::optional<T> item;
    std::deque<T> dropped;
    {
      auto guard = locked();
      wait_for_item(guard);
      if (queue_.empty()) return std::nullopt;
      item.emplace(std::move(queue_.back()));
      queue_.pop_back();
      dropped.swap(queue_);
    }
    cond_.notify_all();
    return item;
  }

  // Queues `item` behind the pending ones once fewer than `capacity` are pending. Answers false,
  // without queueing, when the slot is or becomes closed while it waits.
  bool push_when_room(T item, std::size_t capacity) {
    {
      auto guard = locked();
      auto waited = guard.wait(cond_, [&] { return closed_ || queue_.size() < capacity; });
      if (!waited) fail_fatally(std::string(waited.error().message()));
      if (closed_) return false;
      queue_.push_back(std::move(item));
    }
    cond_.notify_all();
    return true;
  }

  // Marks the slot closed for good and wakes all waiters. Safe from any thread, any number of
  // times, also on a poisoned lock.
  void close() {
    auto guard = mutex_.lock();
    closed_flag_.store(true, std::memory_order_relaxed);
    if (guard) closed_ = true;
    // On a poisoned lock nobody can take the lock again: every waiter wakes to the poison.
    cond_.notify_all();
  }

  bool is_closed() const { return closed_flag_.load(std::memory_order_relaxed); }

  // Pending items, for tests and the video queue's accounting.
  std::size_t pending() {
    auto guard = locked();
    return queue_.size();
  }

 private:
  core::PoisonGuard locked() {
    auto guard = mutex_.lock();
    if (!guard) fail_fatally(std::string(guard.error().message()));
    return std::move(*guard);
  }

  void wait_for_item(core::PoisonGuard& guard) {
    auto waited = guard.wait(cond_, [&] { return !queue_.empty() || closed_; });
    if (!waited) fail_fatally(std::string(waited.error().message()));
  }

  core::PoisonableMutex mutex_;
  std::condition_variable cond_;
  std::deque<T> queue_;
  bool closed_ = false;                    // under mutex_
  std::atomic<bool> closed_flag_ = false;  // also set when the lock is poisoned
};

// The three hand-offs of one engine run, in the order signal_stages closes them.
template <class RenderJobT, class TrackedFrameT>
struct StageSlotsOf {
  std::shared_ptr<Slot<RenderJobT>> render_slot;
  std::shared_ptr<Slot<TrackedFrameT>> track_slot;
  std::shared_ptr<Slot<uint64_t>> camera_slot;
};

// Closes render_slot, track_slot and camera_slot, in that order, so every stage ends.
template <class RenderJobT, class TrackedFrameT>
void signal_stages(const StageSlotsOf<RenderJobT, TrackedFrameT>& slots) {
  if (slots.render_slot) slots.render_slot->close();
  if (slots.track_slot) slots.track_slot->close();
  if (slots.camera_slot) slots.camera_slot->close();
}

}  // namespace vz::engine
