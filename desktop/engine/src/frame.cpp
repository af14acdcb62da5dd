#include "vz/engine/frame.h"

#include <limits>

namespace vz::engine {

bool is_readable(const Frame& frame) {
  if (frame.width == 0 || frame.height == 0 || frame.channels < 3) return false;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (frame.width > kMax / frame.height) return false;
  const uint64_t pixels = frame.width * frame.height;
  if (pixels > kMax / frame.channels) return false;
  return frame.pixels.size() >= pixels * frame.channels;
}

}  // namespace vz::engine
