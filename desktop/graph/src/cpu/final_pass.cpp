// The final pass on the CPU, row by row: the reads of each pixel (the warp, the taps of the frame,
// the blurred frame and, in the face area, the masks and bases) are gathered into rows of floats;
// the colour work then runs across the row in SIMD vectors (Highway, the widest the processor
// has), each stage skipped for the vectors where its mask is zero.
#include "cpu/final_pass.h"

#include <cstring>
#include <vector>

#include "cpu/final_sample.h"
#include "vz/graph/final_variant.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "cpu/final_pass.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// clang-format off
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>
// clang-format on

#include "cpu/final_rows-inl.h"

#if HWY_ONCE
namespace vz::graph::cpu {

HWY_EXPORT(final_rows_simd);
HWY_EXPORT(lab_rows_simd);

void lab_rows(const Image& in, Image& out, uint32_t y0, uint32_t y1) {
  if (out.w != in.w || out.h != in.h) return;
  y1 = std::min(y1, in.h);
  if (y0 >= y1 || in.w == 0) return;
  HWY_DYNAMIC_DISPATCH(lab_rows_simd)(in, out, y0, y1);
}

void final_rows(const FinalInputs& in, const Uniforms& u, uint32_t y0, uint32_t y1, std::span<uint8_t> out) {
  if (in.w == 0 || in.h == 0) return;
  const std::size_t bytes = std::size_t(in.w) * in.h * 4;
  if (in.frame.size() < bytes || out.size() < bytes) return;
  y1 = std::min(y1, in.h);
  if (y0 >= y1) return;
  HWY_DYNAMIC_DISPATCH(final_rows_simd)(in, u, y0, y1, out.data());
}

}  // namespace vz::graph::cpu
#endif
