#pragma once
// The 9 x 9 bilateral filter of the smoothing bases: taps (i, j) x step texels from the centre,
// each read bilinearly, weighted by exp(-(i^2 + j^2) / 8 - |colour - centre|^2 / (2 sigma^2)).
//
// Every tap of a pass has the same fractional offset for every texel, so the filter first
// interpolates the input along x once per tap column (prepare, then interpolate_rows over
// plane_rows() in pieces), and then sums the 81 taps of each output row from those rows
// (output_rows, in pieces). The two phases may each be split over threads; the second starts
// when the first has finished.
#include <cstdint>
#include <vector>

#include "cpu/image.h"
#include "cpu/target.h"

namespace vz::graph::cpu {

class BilateralPass {
 public:
  // The pass over rect of a target of in's size: step (texels) and range sigma as the frame
  // graph gives them.
  void prepare(const Image& in, const Rect& rect, float step, float range_sigma);
  uint32_t plane_rows() const { return rows_; }
  void interpolate_rows(uint32_t r0, uint32_t r1);
  // Output rows [y0, y1) of the rect (absolute rows), alpha 1.
  void output_rows(Image& out, uint32_t y0, uint32_t y1) const;

 private:
  float* plane(int c, int i, uint32_t r) { return planes_.data() + ((std::size_t(c) * 9 + i) * rows_ + r) * stride_; }
  const float* plane(int c, int i, uint32_t r) const {
    return planes_.data() + ((std::size_t(c) * 9 + i) * rows_ + r) * stride_;
  }
  uint32_t plane_row(int64_t y) const;   // the plane row of input row y, clamped to the image

  const Image* in_ = nullptr;
  Rect rect_{};
  int ix_[9]{}, iy_[9]{};
  float fx_[9]{}, fy_[9]{};
  float range_k_ = 0;
  uint32_t first_row_ = 0;   // input row of plane row 0
  uint32_t rows_ = 0;
  uint32_t stride_ = 0;      // floats per plane row, a multiple of 16
  std::vector<float> planes_;   // [channel][tap column][row][x]
};

}  // namespace vz::graph::cpu
