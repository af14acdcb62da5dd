#include "vz/voices/biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vz::voices {
namespace {

struct Shape {
  double cos_w0, alpha;
};

Shape shape(double hz, double q, uint32_t rate) {
  const double w0 = 2.0 * std::numbers::pi * std::min(hz / rate, 0.45);
  return {std::cos(w0), std::sin(w0) / (2.0 * q)};
}

}  // namespace

Biquad band_pass(double hz, double q, uint32_t rate) {
  const auto [c, a] = shape(hz, q, rate);
  const double n = 1.0 + a;
  return {static_cast<float>(a / n), 0.0f, static_cast<float>(-a / n), static_cast<float>(-2.0 * c / n),
          static_cast<float>((1.0 - a) / n)};
}

Biquad notch(double hz, double q, uint32_t rate) {
  const auto [c, a] = shape(hz, q, rate);
  const double n = 1.0 + a;
  const auto b = static_cast<float>(-2.0 * c / n);
  return {static_cast<float>(1.0 / n), b, static_cast<float>(1.0 / n), b, static_cast<float>((1.0 - a) / n)};
}

}  // namespace vz::voices
