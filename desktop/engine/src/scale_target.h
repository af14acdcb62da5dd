#pragma once
// What the whole-frame scalers start from: a black output of at least 1 × 1 with the source's
// channel count, and whether the source holds as many bytes as its size says.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "vz/engine/convert.h"

namespace vz::engine {

struct ScaleTarget {
  uint64_t width = 1;
  uint64_t height = 1;
  uint64_t channels = 0;
  uint64_t source_row = 0;  // bytes of one source row
  std::vector<uint8_t> pixels;
  bool readable = false;  // false: the black output is the answer

  Frame take_frame() { return Frame(std::move(pixels), width, height, channels); }
};

inline ScaleTarget scale_target(const Frame& source, uint64_t width, uint64_t height) {
  ScaleTarget target;
  target.width = std::max<uint64_t>(width, 1);
  target.height = std::max<uint64_t>(height, 1);
  target.channels = source.channels;
  target.pixels.assign(target.width * target.height * target.channels, 0);
  target.source_row = source.width * source.channels;
  target.readable = source.channels != 0 && source.width != 0 && source.height != 0 &&
                    source.pixels.size() >= target.source_row * source.height;
  return target;
}

}  // namespace vz::engine
