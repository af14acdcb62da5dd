#pragma once
// The live preview: the newest frames for the page's long poll (PreviewSlot), and the preview
// sink that passes each frame through an H.264 encode and decode at the call quality's bit rate,
// so the preview shows what the call will look like.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "vz/app/state/settings.h"
#include "vz/backend/backend.h"
#include "vz/engine/engine.h"
#include "vz/app/state/face_status.h"

namespace vz::app {

using vz::engine::PreviewFrame;

// ---- call quality ----------------------------------------------------------------------------

struct CallQualityValues {
  std::uint32_t preview_width = 0;
  std::uint32_t vcam_width = 0;  // 0: the virtual camera gets full-size frames
  std::uint32_t kbps = 0;
};

// The three values of a step 0..16 (larger steps count as 16).
CallQualityValues call_quality_values(std::uint8_t step);

// ---- the preview slot ------------------------------------------------------------------------

// One queued frame with its number.
struct PreviewEntry {
  std::uint32_t number = 0;
  PreviewFrame frame;
};

// The three newest preview frames, numbered from 1 for the life of the process (wrapping after
// 4294967295). The long poll waits on `changed` under `mutex`.
struct PreviewSlot {
  static constexpr std::size_t kDepth = 3;

  // Numbers and queues the frame, dropping the oldest beyond three, and wakes every waiter.
  void publish(PreviewFrame frame);
  // The number the next frame gets. Call with `mutex` held.
  std::uint32_t next_number() const;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<PreviewEntry> queue;  // oldest first; guarded by `mutex`
};

// ---- the codec round trip --------------------------------------------------------------------

struct CallCodecOptions {
  std::string encoder = "libx264";
  std::string preset;  // empty: the preset the benchmark chose (kCallCodecPreset)
};

// The x264 preset that holds the per-frame budget at 1280x720 (bench/camera_ops).
inline constexpr const char* kCallCodecPreset = "ultrafast";

class CallCodec;

// The sink's state: the slot, the bit rate and the codec (built for one frame size).
class CallPreview {
 public:
  CallPreview(std::shared_ptr<PreviewSlot> slot, std::uint32_t kbps, CallCodecOptions options = {});
  ~CallPreview();
  CallPreview(const CallPreview&) = delete;
  CallPreview& operator=(const CallPreview&) = delete;

  // The sink's body for one frame: the round trip when it applies, then the publish. Never fails
  // outward; a codec failure logs one line and every later frame passes unchanged.
  void take(PreviewFrame frame);

  // What the tests watch: whether a codec is built and for which size, and the pts of the last
  // encoded frame.
  bool disabled() const;
  bool has_codec() const;
  std::pair<std::uint64_t, std::uint64_t> codec_size() const;
  std::int64_t last_pts() const;

 private:
  const std::shared_ptr<PreviewSlot> slot_;
  const CallCodecOptions options_;
  mutable std::mutex mutex_;
  std::unique_ptr<CallCodec> codec_;  // guarded by mutex_
  std::uint32_t kbps_ = 0;
  bool disabled_ = false;
  std::int64_t last_pts_ = -1;
};

// Sets the virtual camera's width and installs a fresh preview sink for `step` (0..16).
void apply_call_quality(vz::backend::Backend& backend, const std::shared_ptr<PreviewSlot>& slot, std::uint8_t step);

// Hands the backend the call quality and the callback that records every frame report in the
// frame statistics; the setup step and the sign-in both do this.
void connect_call_outputs(vz::backend::Backend& backend, const std::shared_ptr<PreviewSlot>& preview,
                          std::uint8_t call_quality, const std::shared_ptr<FrameStats>& stats);

}  // namespace vz::app
