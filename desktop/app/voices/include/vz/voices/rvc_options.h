#pragma once
// A voice's options and the window geometry they fix. The geometry is derived once, here, for the
// model, its conversion thread and the voice stage alike.
#include <cstdint>

#include "vz/voices/errors.h"

namespace vz::voices {

struct RvcOptions {
  uint32_t block_ms = 100;   // new audio per conversion step
  uint32_t extra_ms = 2500;  // left context kept in front of the block
  // Left context the content encoder reads in front of the block; 0: the whole window. With less,
  // the features of the older audio are those computed when it was new.
  uint32_t content_ms = 0;
  uint32_t crossfade_ms = 50;  // crossfade and tail length
  uint32_t search_ms = 10;     // alignment search length
  double max_lag_ms = 130.0;   // skip threshold of the conversion thread
  float gate_margin_db = 20.0f;
  float gate_cap_db = -45.0f;
  float vad_open = 0.5f;
  float vad_hold = 0.0f;  // 0 or less: no hold
  bool denoise = true;
  bool auto_shift = false;
  float own_f0_hz = 0.0f;  // the user's typical pitch, 0 when unknown
  float target_semitones = 0.0f;
  float shift_semitones = 0.0f;
  float voicing_threshold = 0.0f;  // 0 or less: no voicing test
};

// Block lengths accepted by window_geometry.
inline constexpr uint32_t kMinBlockMs = 1;
inline constexpr uint32_t kMaxBlockMs = 1000;

struct WindowGeometry {
  uint32_t window_len = 0;    // 16 kHz samples, a multiple of 160
  uint32_t frames = 0;        // 10 ms frames in the window
  uint32_t skip = 0;          // extra_ms / 10
  uint32_t dropped = 0;       // frames left out of decoding
  uint32_t out_frames = 0;    // frames decoded and returned per step
  uint32_t pitch_len = 0;     // the pitch tracker's window (the window's last samples)
  uint32_t mel_pad = 0;       // rmvpe frames
  uint32_t block_frames = 0;  // frames new in each step
  // The content encoder reads the window's last content_len samples (the whole window, or a tail
  // that starts on a 20 ms feature row). Of its rows, the first content_kept_rows keep the values
  // earlier steps gave them and the rest are written anew; block_rows rows are new each step.
  uint32_t content_len = 0;
  uint32_t content_kept_rows = 0;
  uint32_t block_rows = 0;
};

// The geometry of the options. Refuses a block length outside 1..1000 ms ("block_ms {} is not in
// 1..1000") and a window too long to count in 32 bits ("a {} ms window is too long"), so nothing
// derived from it divides by zero or wraps.
[[nodiscard]] Result<WindowGeometry> window_geometry(const RvcOptions& options);

}  // namespace vz::voices
