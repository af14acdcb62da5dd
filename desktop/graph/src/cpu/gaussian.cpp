#include "cpu/gaussian.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "cpu/simd_kernels.h"

namespace vz::graph::cpu {

namespace {
// Beyond this the blur is flat across any frame; it also keeps the offsets in range.
constexpr double kMaxSpacing = 1024;
}  // namespace

GaussTaps gaussian_taps(float sigma_in) {
  const double sigma = std::isfinite(sigma_in) ? std::max<double>(sigma_in, 0.3) : 0.3;
  const double spacing = std::min(std::max(1.0, sigma / 2.5), kMaxSpacing);
  std::map<int, double> weight{{0, 1.0}};
  double total = 1;
  for (int k = 1; k <= 7; ++k) {
    const double x = k * spacing;
    const double w = std::exp(-x * x / (2 * sigma * sigma));
    total += 2 * w;
    const double x0 = std::floor(x), f = x - x0;
    const int i = int(x0);
    // +x lies between texels i and i + 1; -x between -i - 1 and -i.
    weight[i] += w * (1 - f);
    weight[i + 1] += w * f;
    weight[-i] += w * (1 - f);
    weight[-i - 1] += w * f;
  }
  GaussTaps taps;
  for (const auto& [offset, w] : weight) {
    if (w == 0) continue;
    taps.offsets.push_back(offset);
    taps.weights.push_back(float(w / total));
    taps.reach = std::max(taps.reach, std::abs(offset));
  }
  return taps;
}

void gaussian_rows(const Image& in, Image& out, const GaussTaps& taps, BlurAxis axis, const Rect& rect, uint32_t y0,
                   uint32_t y1, bool unit_range) {
  const auto [x, top, width, height] = rect;
  if (width == 0 || in.w == 0 || in.h == 0) return;
  const std::size_t n = std::size_t(width) * 4;
  const int reach = taps.reach;
  thread_local std::vector<float> padded;
  thread_local std::vector<const float*> rows;
  rows.resize(taps.offsets.size());
  for (uint32_t y = y0; y < y1; ++y) {
    if (axis == BlurAxis::kRows) {
      // The row's texels from x - reach to x + width + reach, the edge texels repeated beyond the image.
      padded.resize(n + std::size_t(reach) * 8);
      const float* src = in.row(y);
      for (int64_t t = 0; t < int64_t(width) + 2 * reach; ++t) {
        const int64_t xx = std::clamp<int64_t>(int64_t(x) - reach + t, 0, int64_t(in.w) - 1);
        std::copy_n(src + xx * 4, 4, padded.data() + t * 4);
      }
      for (std::size_t k = 0; k < rows.size(); ++k) rows[k] = padded.data() + std::size_t(reach + taps.offsets[k]) * 4;
    } else {
      for (std::size_t k = 0; k < rows.size(); ++k) {
        const int64_t yy = std::clamp<int64_t>(int64_t(y) + taps.offsets[k], 0, int64_t(in.h) - 1);
        rows[k] = in.row(uint32_t(yy)) + std::size_t(x) * 4;
      }
    }
    float* dst = out.row(y) + std::size_t(x) * 4;
    weighted_sum(dst, rows.data(), taps.weights.data(), uint32_t(rows.size()), uint32_t(n));
    if (unit_range) clamp_unit(dst, uint32_t(n));
  }
}

}  // namespace vz::graph::cpu
