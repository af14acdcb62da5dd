// Bilinear scaling of whole frames: column and row tables once per call, rows in parallel.
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "scale_target.h"
#include "vz/engine/convert.h"

namespace vz::engine {

namespace {

// Where output cell i samples along one axis: the two neighbouring source cells and the share
// of the second.
struct Tap {
  uint64_t first = 0;
  uint64_t second = 0;
  float fraction = 0;
};

std::vector<Tap> bilinear_taps(uint64_t source, uint64_t target) {
  std::vector<Tap> taps(target);
  const double scale = static_cast<double>(source) / static_cast<double>(target);
  for (uint64_t i = 0; i < target; ++i) {
    const double c = std::max(scale * (static_cast<double>(i) + 0.5) - 0.5, 0.0);
    const uint64_t first = std::min(static_cast<uint64_t>(std::floor(c)), source - 1);
    taps[i] = {first, std::min(first + 1, source - 1), static_cast<float>(c - static_cast<double>(first))};
  }
  return taps;
}

inline uint8_t to_byte(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  return static_cast<uint8_t>(value);
}

}  // namespace

Frame bilinear_frame(const Frame& source, uint64_t width, uint64_t height) {
  ScaleTarget target = scale_target(source, width, height);
  if (!target.readable) return target.take_frame();
  width = target.width;
  height = target.height;
  const uint64_t c = target.channels;
  const uint64_t source_row = target.source_row;
  uint8_t* const out = target.pixels.data();
  const std::vector<Tap> columns = bilinear_taps(source.width, width);
  const std::vector<Tap> rows = bilinear_taps(source.height, height);
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, height, 1), [&](const tbb::blocked_range<uint64_t>& range) {
    for (uint64_t y = range.begin(); y != range.end(); ++y) {
      const Tap& row = rows[y];
      const uint8_t* top = source.pixels.data() + row.first * source_row;
      const uint8_t* bottom = source.pixels.data() + row.second * source_row;
      const float fy = row.fraction;
      uint8_t* d = out + y * width * c;
      for (uint64_t x = 0; x < width; ++x) {
        const Tap& column = columns[x];
        const float fx = column.fraction;
        const uint64_t left = column.first * c;
        const uint64_t right = column.second * c;
        for (uint64_t ch = 0; ch < c; ++ch) {
          const float upper = (1.0f - fx) * static_cast<float>(top[left + ch]) +
                              fx * static_cast<float>(top[right + ch]);
          const float lower = (1.0f - fx) * static_cast<float>(bottom[left + ch]) +
                              fx * static_cast<float>(bottom[right + ch]);
          d[x * c + ch] = to_byte((1.0f - fy) * upper + fy * lower + 0.5f);
        }
      }
    }
  });
  return target.take_frame();
}

}  // namespace vz::engine
