#pragma once
// The final pass on the CPU: the warp, the face stages and the whole-frame finish of one band of
// output rows, written as 8-bit RGBA. Bands are independent, so the renderer's workers each take
// some.
#include <array>
#include <cstdint>
#include <span>

#include "cpu/image.h"
#include "vz/graph/render_types.h"

namespace vz::graph::cpu {

struct FinalInputs {
  std::span<const uint8_t> frame;  // the source frame, w x h RGBA8
  uint32_t w = 0;
  uint32_t h = 0;
  const Image* disp = nullptr;  // half size, displacement in source pixels
  const Image* l1 = nullptr;    // smoothing bases
  const Image* l2 = nullptr;
  const Image* g4 = nullptr;
  const Image* uvm = nullptr;  // canonical map
  const Image* ra = nullptr;   // region masks
  const Image* ba = nullptr;
  const Image* bb = nullptr;
  const Image* occm = nullptr;          // the occluder square
  uint32_t stages = 0;                  // the FinalStage bits the frame's look uses (final_stages)
  std::array<uint32_t, 4> face_area{};  // output pixels that can show the face: x, y, width, height
  const Image* g4_lab = nullptr;        // g4 in Oklab (lab_rows), where the stages read its Oklab
  // Per row of disp, the texels [first, last] that can be other than zero (first > last: none),
  // when the renderer found them with the field (moving_spans); empty: each band finds them.
  std::span<const std::array<int32_t, 2>> disp_spans;
};

// The texels [first, last] of rows [y0, y1) of disp that can be other than zero, into spans (one a
// row of disp); only columns [x0, x1) are looked at, the rest being zero.
void moving_spans(const Image& disp, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1,
                  std::span<std::array<int32_t, 2>> spans);

// Rows [y0, y1) of a target in Oklab into out (of its size): the colour of each texel converted as
// the final pass converts it, alpha 1. The final pass reads the blurred frame's Oklab from this copy,
// converted once a texel rather than once a pixel (the blurred frame is smooth enough that
// interpolating its Oklab is interpolating its colour to well within a level).
void lab_rows(const Image& in, Image& out, uint32_t y0, uint32_t y1);

// Output rows [y0, y1) into out (w x h RGBA8, the frame's own layout; only those rows are written).
void final_rows(const FinalInputs& in, const Uniforms& u, uint32_t y0, uint32_t y1, std::span<uint8_t> out);

}  // namespace vz::graph::cpu
