#pragma once
// Completing the lines of a picture whose pixels are all missing: a picture of lines of
// 3 * width floats, a line "filled" when its first value is a number and empty when it is NaN.
#include <cstddef>
#include <optional>
#include <span>

namespace vz::collect {

// Among the filled lines from `from` up to (not including) `to`, the one nearest to `target`; of
// two equally near the lower index. None when no line there is filled.
std::optional<std::size_t> nearest_filled_line(std::span<const float> picture, std::size_t width, std::size_t from,
                                               std::size_t to, std::size_t target);

// Value k (0 <= k < 3 * width) of the found line; mid grey (128) without one.
float filled_line_value(std::optional<std::size_t> line, std::span<const float> picture, std::size_t width,
                        std::size_t k);

}  // namespace vz::collect
