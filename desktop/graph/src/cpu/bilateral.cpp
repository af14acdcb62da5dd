#include "cpu/bilateral.h"

#include <algorithm>
#include <cmath>

#include "cpu/simd_kernels.h"

namespace vz::graph::cpu {

namespace {
// A step far beyond any frame reads the edge texels alone; the bound keeps offsets in range.
constexpr double kMaxStep = 1 << 20;
}  // namespace

struct BilateralPass::Planes {
  uint32_t first_row = 0;  // input row of plane row 0
  uint32_t rows = 0;
  uint32_t stride = 0;
  std::vector<float> data;

  float* at(int c, int i, uint32_t r) { return data.data() + ((std::size_t(c) * 9 + i) * rows + r) * stride; }
  const float* at(int c, int i, uint32_t r) const {
    return data.data() + ((std::size_t(c) * 9 + i) * rows + r) * stride;
  }
};

void BilateralPass::prepare(const Image& in, const Rect& rect, float step_in, float range_sigma) {
  in_ = &in;
  rect_ = rect;
  const double step = std::isfinite(step_in) ? std::clamp<double>(step_in, -kMaxStep, kMaxStep) : 0.0;
  for (int k = 0; k < 9; ++k) {
    const double o = (k - 4) * step;
    const double o0 = std::floor(o);
    ix_[k] = iy_[k] = int(o0);
    fx_[k] = fy_[k] = float(o - o0);
  }
  // A zero range sigma keeps only equal colours.
  range_k_ = float(-0.5 / std::max(double(range_sigma) * range_sigma, 1e-12));
  stride_ = (rect[2] + 15) / 16 * 16;
}

void BilateralPass::interpolate(Planes& planes, uint32_t first_row, uint32_t rows) const {
  planes.first_row = first_row;
  planes.rows = rows;
  planes.stride = stride_;
  planes.data.resize(std::size_t(3) * 9 * rows * stride_);
  // Each row's texels from the leftmost tap to one past the rightmost, the edge texels repeated
  // beyond the image, one channel after the other.
  const int lo = std::min(ix_[0], ix_[8]), hi = std::max(ix_[0], ix_[8]) + 1;
  const uint32_t span = stride_ + uint32_t(hi - lo) + 1;
  thread_local std::vector<float> planar;
  planar.resize(std::size_t(3) * span);
  for (uint32_t r = 0; r < rows; ++r) {
    rgb_planes(in_->row(first_row + r), in_->w, int64_t(rect_[0]) + lo, span, planar.data());
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < 9; ++i) {
        lerp_next(planes.at(c, i, r), planar.data() + std::size_t(c) * span + (ix_[i] - lo), fx_[i], stride_);
      }
    }
  }
}

void BilateralPass::output_rows(Image& out, uint32_t y0, uint32_t y1) const {
  if (is_empty(rect_) || y0 >= y1 || in_->w == 0 || in_->h == 0) return;
  // The input rows this band reads.
  const int64_t lo = std::min(iy_[0], iy_[8]), hi = std::max(iy_[0], iy_[8]) + 1;
  const int64_t last = int64_t(in_->h) - 1;
  const auto first = uint32_t(std::clamp<int64_t>(int64_t(y0) + lo, 0, last));
  const auto end = uint32_t(std::clamp<int64_t>(int64_t(y1) - 1 + hi, 0, last));
  thread_local Planes planes;
  interpolate(planes, first, end - first + 1);
  auto plane_row = [&](int64_t y) {
    const int64_t clamped = std::clamp<int64_t>(y, 0, last);
    return uint32_t(std::clamp<int64_t>(clamped - first, 0, int64_t(planes.rows) - 1));
  };

  const uint32_t rows = y1 - y0;
  thread_local std::vector<float> sums;
  thread_local std::vector<int32_t> taps;  // per output row: 9 upper rows, 9 lower rows, the centre
  sums.resize(std::size_t(3) * rows * stride_);
  taps.resize(std::size_t(19) * rows);
  BilateralBand band{};
  band.range_k = range_k_;
  band.n = stride_;
  band.stride = stride_;
  band.rows = rows;
  for (int j = 0; j < 9; ++j) {
    band.fy[j] = fy_[j];
    for (int i = 0; i < 9; ++i) band.spatial[j * 9 + i] = -float((i - 4) * (i - 4) + (j - 4) * (j - 4)) / 8.0f;
  }
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 9; ++i) band.plane[c][i] = planes.at(c, i, 0);
    band.out[c] = sums.data() + std::size_t(c) * rows * stride_;
  }
  int32_t* top = taps.data();
  int32_t* bottom = top + std::size_t(9) * rows;
  int32_t* centre = bottom + std::size_t(9) * rows;
  for (uint32_t r = 0; r < rows; ++r) {
    const int64_t y = int64_t(y0) + r;
    for (int j = 0; j < 9; ++j) {
      top[9 * r + j] = int32_t(plane_row(y + iy_[j]));
      bottom[9 * r + j] = int32_t(plane_row(y + iy_[j] + 1));
    }
    // Tap column 4 is offset 0: the texels themselves.
    centre[r] = int32_t(plane_row(y));
  }
  band.top = top, band.bottom = bottom, band.centre = centre;
  bilateral_band(band);
  for (uint32_t r = 0; r < rows; ++r) {
    const std::size_t at = std::size_t(r) * stride_;
    rgb1_texels(out.row(y0 + r) + std::size_t(rect_[0]) * 4, band.out[0] + at, band.out[1] + at, band.out[2] + at,
                rect_[2]);
  }
}

}  // namespace vz::graph::cpu
