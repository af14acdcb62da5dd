#pragma once
// The 9 x 9 bilateral filter of the smoothing bases: taps (i, j) x step texels from the centre,
// each read bilinearly, weighted by exp(-(i^2 + j^2) / 8 - |colour - centre|^2 / (2 sigma^2)).
//
// Every tap of a pass has the same fractional offset for every texel, so a band of output rows
// first interpolates the input rows it reads along x, once per tap column, into planes of its own
// (small enough to stay in cache), and then sums the 81 taps of each row from them. Bands are
// independent: prepare once, then output_rows from any number of threads.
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
  // Output rows [y0, y1) of the rect (absolute rows), alpha 1.
  void output_rows(Image& out, uint32_t y0, uint32_t y1) const;

 private:
  struct Planes;  // a band's interpolated rows: [channel][tap column][row][x]
  void interpolate(Planes& planes, uint32_t first_row, uint32_t rows) const;

  const Image* in_ = nullptr;
  Rect rect_{};
  int ix_[9]{}, iy_[9]{};
  float fx_[9]{}, fy_[9]{};
  float range_k_ = 0;
  uint32_t stride_ = 0;  // floats per plane row, a multiple of 16
};

}  // namespace vz::graph::cpu
