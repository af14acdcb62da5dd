#include "vz/collect/places/filled_line.h"

#include <cmath>

namespace vz::collect {

std::optional<std::size_t> nearest_filled_line(std::span<const float> picture, std::size_t width, std::size_t from,
                                               std::size_t to, std::size_t target) {
  const std::size_t stride = 3 * width;
  std::optional<std::size_t> best;
  std::size_t best_distance = 0;
  for (std::size_t line = from; line < to && (line + 1) * stride <= picture.size(); ++line) {
    if (std::isnan(picture[line * stride])) continue;
    const std::size_t distance = line > target ? line - target : target - line;
    if (!best || distance < best_distance) {
      best = line;
      best_distance = distance;
    }
  }
  return best;
}

float filled_line_value(std::optional<std::size_t> line, std::span<const float> picture, std::size_t width,
                        std::size_t k) {
  if (!line) return 128.0f;
  return picture[3 * width * *line + k];
}

}  // namespace vz::collect
