#include "vz/voices/rvc_options.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace vz::voices {

Result<WindowGeometry> window_geometry(const RvcOptions& options) {
  if (options.block_ms < kMinBlockMs || options.block_ms > kMaxBlockMs) {
    return fail("block_ms " + std::to_string(options.block_ms) + " is not in 1..1000");
  }
  const uint64_t total_ms = uint64_t{options.block_ms} + options.extra_ms + options.crossfade_ms + options.search_ms;
  const uint64_t window = (total_ms * 16 + 159) / 160 * 160;
  // Also keeps 48 kHz lengths (three times as long) countable.
  if (window * 3 > std::numeric_limits<uint32_t>::max()) {
    return fail("a " + std::to_string(total_ms) + " ms window is too long");
  }
  WindowGeometry g;
  g.window_len = static_cast<uint32_t>(window);
  g.frames = g.window_len / 160;
  g.skip = options.extra_ms / 10;
  const auto r = static_cast<float>(static_cast<double>(g.frames - std::min(g.skip, g.frames)) / g.frames);
  g.dropped = static_cast<uint32_t>((1.0 - static_cast<double>(r)) * g.frames);
  g.out_frames = g.frames - g.dropped;
  g.pitch_len = std::min(std::max(options.block_ms * 16, 4000u) + 800u, g.window_len);
  g.mel_pad = (g.pitch_len / 160) / 32 * 32 + 32;
  g.block_frames = options.block_ms / 10;
  g.content_len = g.window_len;
  // The encoder's rows are 20 ms apart, so a tail is read only where a block is a whole number of
  // rows and the tail starts on a row of the whole window.
  constexpr uint32_t kRow = 320;
  const uint64_t wanted = (uint64_t{options.content_ms} + options.block_ms + options.crossfade_ms + options.search_ms) *
                          16;
  if (options.content_ms > 0 && options.block_ms % 20 == 0 && wanted < g.window_len) {
    const auto rows_in_front = static_cast<uint32_t>((g.window_len - wanted) / kRow);
    if (rows_in_front > 0) {
      g.content_len = g.window_len - rows_in_front * kRow;
      g.content_kept_rows = options.content_ms / 20;
      g.block_rows = options.block_ms / 20;
    }
  }
  return g;
}

}  // namespace vz::voices
