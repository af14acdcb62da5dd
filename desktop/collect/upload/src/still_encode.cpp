// The still's picture: the frame's largest square, following the head, at 1024 x 1024.
#include <algorithm>
#include <cmath>

#include "vz/collect/media/jpeg.h"
#include "vz/collect/upload/stills.h"

namespace vz::collect {
namespace {

constexpr int kStillQuality = 90;

struct Tap {
  std::uint32_t from = 0;
  std::vector<float> weights;  // for input positions from, from + 1, ...
};

// The triangle filter's taps for every output position of an axis of `size` inputs.
std::vector<Tap> triangle_taps(std::uint32_t size) {
  std::vector<Tap> taps(kStillSide);
  const double r = static_cast<double>(size) / kStillSide;
  const double d = std::max(r, 1.0);
  for (std::uint32_t i = 0; i < kStillSide; ++i) {
    const double m = (i + 0.5) * r;
    const auto lo = static_cast<std::int64_t>(std::clamp(std::floor(m - d), 0.0, static_cast<double>(size - 1)));
    auto hi = static_cast<std::int64_t>(std::min(std::ceil(m + d), static_cast<double>(size)));
    hi = std::max(hi, lo + 1);
    Tap& tap = taps[i];
    tap.from = static_cast<std::uint32_t>(lo);
    double sum = 0;
    for (std::int64_t j = lo; j < hi; ++j) {
      const double w = std::max(0.0, 1.0 - std::abs(static_cast<double>(j) - (m - 0.5)) / d);
      tap.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    if (sum <= 0) {
      std::fill(tap.weights.begin(), tap.weights.end(), 0.0f);
      tap.weights.front() = 1.0f;
      sum = 1;
    }
    for (float& w : tap.weights) w = static_cast<float>(w / sum);
    // Positions of weight 0 add nothing: leave them out.
    while (tap.weights.size() > 1 && tap.weights.back() == 0.0f) tap.weights.pop_back();
    while (tap.weights.size() > 1 && tap.weights.front() == 0.0f) {
      tap.weights.erase(tap.weights.begin());
      ++tap.from;
    }
  }
  return taps;
}

// Clamped to 0..255 and rounded, halves up (away from zero, the value being non-negative).
std::uint8_t to_byte(float value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f) + 0.5f); }

// One output row from one line of the vertical pass, `most` taps per pixel.
void horizontal_any(const float* line, const float* weights, std::size_t most, const std::uint32_t* firsts,
                    std::uint8_t* target) {
  for (std::size_t i = 0; i < kStillSide; ++i) {
    const float* w = weights + i * most;
    const float* pixel = line + std::size_t{firsts[i]} * 3;
    float r = 0, g = 0, b = 0;
    for (std::size_t k = 0; k < most; ++k, pixel += 3) {
      r += w[k] * pixel[0];
      g += w[k] * pixel[1];
      b += w[k] * pixel[2];
    }
    target[i * 3] = to_byte(r);
    target[i * 3 + 1] = to_byte(g);
    target[i * 3 + 2] = to_byte(b);
  }
}

// The same with the tap count known to the compiler (the usual 2 to 4).
template <std::size_t kTaps>
void horizontal(const float* line, const float* weights, const std::uint32_t* firsts, std::uint8_t* target) {
  for (std::size_t i = 0; i < kStillSide; ++i) {
    const float* w = weights + i * kTaps;
    const float* pixel = line + std::size_t{firsts[i]} * 3;
    float r = 0, g = 0, b = 0;
    for (std::size_t k = 0; k < kTaps; ++k) {
      r += w[k] * pixel[k * 3];
      g += w[k] * pixel[k * 3 + 1];
      b += w[k] * pixel[k * 3 + 2];
    }
    target[i * 3] = to_byte(r);
    target[i * 3 + 1] = to_byte(g);
    target[i * 3 + 2] = to_byte(b);
  }
}

}  // namespace

std::vector<std::uint8_t> still_square(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                       const std::optional<HeadBox>& head) {
  constexpr std::size_t kBytes = std::size_t{kStillSide} * kStillSide * 3;
  std::vector<std::uint8_t> out(kBytes, 0);
  if (width == 0 || height == 0) return out;
  const std::uint32_t s = std::min(width, height);
  const double centre = head ? ((*head)[0] + (*head)[2]) / 2 * width : width / 2.0;
  const auto left =
      static_cast<std::size_t>(std::round(std::clamp(centre - s / 2.0, 0.0, static_cast<double>(width - s))));
  const std::size_t top = (height - s) / 2;
  const std::size_t stride = std::size_t{width} * 3;
  const auto at = [&](std::size_t row, std::size_t col) {
    return rgb.data() + (top + row) * stride + (left + col) * 3;
  };

  if (s == kStillSide) {
    for (std::size_t row = 0; row < s; ++row) std::copy_n(at(row, 0), std::size_t{s} * 3, out.data() + row * s * 3);
    return out;
  }
  const std::vector<Tap> taps = triangle_taps(s);
  // The horizontal taps laid out flat; short ones padded with zero weights over positions that
  // exist, so every output pixel runs the same loop.
  std::size_t most = 0;
  for (const Tap& tap : taps) most = std::max(most, tap.weights.size());
  std::vector<float> weights(std::size_t{kStillSide} * most, 0.0f);
  std::vector<std::uint32_t> firsts(kStillSide);
  for (std::size_t i = 0; i < kStillSide; ++i) {
    const Tap& tap = taps[i];
    const auto from = static_cast<std::uint32_t>(std::min<std::size_t>(tap.from, s - most));
    firsts[i] = from;
    for (std::size_t k = 0; k < tap.weights.size(); ++k) weights[i * most + (tap.from - from) + k] = tap.weights[k];
  }
  // Each output row: vertically first into one line of s pixels, then horizontally.
  const std::size_t row_values = std::size_t{s} * 3;
  std::vector<float> line(row_values);
  for (std::size_t row = 0; row < kStillSide; ++row) {
    std::fill(line.begin(), line.end(), 0.0f);
    float* __restrict values = line.data();
    const Tap& tap = taps[row];
    for (std::size_t k = 0; k < tap.weights.size(); ++k) {
      const float w = tap.weights[k];
      const std::uint8_t* __restrict source = at(tap.from + k, 0);
      for (std::size_t v = 0; v < row_values; ++v) values[v] += w * static_cast<float>(source[v]);
    }
    std::uint8_t* target = out.data() + row * kStillSide * 3;
    switch (most) {
      case 1: horizontal<1>(values, weights.data(), firsts.data(), target); break;
      case 2: horizontal<2>(values, weights.data(), firsts.data(), target); break;
      case 3: horizontal<3>(values, weights.data(), firsts.data(), target); break;
      case 4: horizontal<4>(values, weights.data(), firsts.data(), target); break;
      default: horizontal_any(values, weights.data(), most, firsts.data(), target); break;
    }
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_still(std::span<const std::uint8_t> rgb,
                                                                   std::uint32_t width, std::uint32_t height,
                                                                   const std::optional<HeadBox>& head) {
  if (rgb.size() < std::uint64_t{width} * height * 3) return std::unexpected("the frame's size doesn't match");
  auto jpeg = encode_rgb_jpeg(still_square(rgb, width, height, head), kStillSide, kStillSide, kStillQuality);
  if (!jpeg) return std::unexpected("still: " + jpeg.error());
  return jpeg;
}

}  // namespace vz::collect
