#pragma once
// CPU reference of the final pass, in double precision, on the device's own inputs to it: the
// source frame, the displacement field, the smoothing bases, the blurred frame, the canonical map,
// the region masks and the occluder square, each read back from the device and sampled exactly.
#include <cstdint>
#include <string>
#include <vector>

#include "reference.h"

namespace vz::test_graph::reference {

struct FinalInputs {
  const Image* src = nullptr;   // full size
  const Image* disp = nullptr;  // half size, source pixels
  const Image* l1 = nullptr;
  const Image* l2 = nullptr;
  const Image* g4 = nullptr;
  const Image* uvm = nullptr;
  const Image* ra = nullptr;
  const Image* ba = nullptr;
  const Image* bb = nullptr;
  const Image* occm = nullptr;  // the occluder square
};

struct FinalPixel {
  Rgb rgb{};
  // The pixel sits on a discontinuity the device may resolve either way (a hard edge of a test
  // whose input differs from the device's only by float rounding and sampler precision), or on a
  // lash strand, whose per-hair hash differs between devices.
  bool unstable = false;
  bool lash_strand = false;
};

// Output pixel (x, y) of the final pass.
FinalPixel final_pixel(const FinalInputs& in, const graph::Uniforms& u, uint32_t x, uint32_t y);

// A w x h RGBA8 output of the final pass held against the reference: the largest difference
// (8-bit levels) over the pixels the reference can tell and where it is, how many pixels it left
// out, and how many the look changed from before (more than 2 levels in a channel).
struct FinalComparison {
  double worst = 0;
  std::string where;
  int skipped = 0;
  int changed = 0;
};
FinalComparison compare_final(const std::vector<uint8_t>& out, const std::vector<uint8_t>& before,
                              const FinalInputs& in, const graph::Uniforms& u, uint32_t w, uint32_t h);

}  // namespace vz::test_graph::reference
