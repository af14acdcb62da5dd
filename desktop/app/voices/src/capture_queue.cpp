#include "vz/voices/capture_queue.h"

namespace vz::voices {

CaptureQueue::CaptureQueue() : buffers_(kBuffers) {
  for (std::size_t i = 0; i < kBuffers; ++i) {
    buffers_[i].resize(kBufferFrames);
    free_.try_push(static_cast<int32_t>(i));
  }
}

bool CaptureQueue::offer(const CaptureEntry& entry) {
  if (closed() || !entries_.try_push(entry)) {
    if (entry.buffer >= 0) give_back(entry.buffer);
    return false;
  }
  ready_.release();
  return true;
}

std::optional<int32_t> CaptureQueue::take_buffer() { return free_.try_pop(); }

void CaptureQueue::give_back(int32_t buffer) { free_.try_push(buffer); }

std::optional<CaptureEntry> CaptureQueue::wait_pop(std::chrono::milliseconds wait) {
  if (!ready_.try_acquire_for(wait)) return std::nullopt;
  // A release always follows a successful push, so an entry is there.
  return entries_.try_pop();
}

void CaptureQueue::discard_all() {
  while (ready_.try_acquire()) {
    if (auto entry = entries_.try_pop(); entry && entry->buffer >= 0) give_back(entry->buffer);
  }
}

}  // namespace vz::voices
