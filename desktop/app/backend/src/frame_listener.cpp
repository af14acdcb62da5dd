#include "vz/backend/frame_listener.h"

namespace vz::backend {

engine::FrameListener make_frame_listener(FrameListenerParts parts) {
  return [parts = std::move(parts)](const engine::FrameView& frame) {
    // Counted in 128 bits: 4 x width x height can pass 2^64.
    const unsigned __int128 needed = static_cast<unsigned __int128>(uint64_t{frame.width} * frame.height) * 4;
    const bool whole = frame.width > 0 && frame.height > 0 && frame.pixels.size() >= needed;
    // Never waits; a full channel counts the drop and keeps the buffer in the pool.
    if (whole && parts.recorder)
      parts.recorder->send_frame_to_recorder(frame.pixels, frame.t_ms, frame.width, frame.height);
    if (parts.snapshots) offer_snapshot(*parts.snapshots, frame);
    if (whole && parts.eye_take) {
      std::shared_ptr<const engine::FrameHook> hook;
      {
        std::lock_guard lock(parts.eye_take->mutex);
        hook = parts.eye_take->hook;
      }
      if (hook && *hook) (*hook)(frame);
    }
  };
}

}  // namespace vz::backend
