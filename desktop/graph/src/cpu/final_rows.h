#pragma once
// The final pass's rows on the CPU: what a band needs to know once (which stages run, where the
// face area is, the make-up shades in sRGB) and the per-pixel reads of one output row, laid out as
// rows of floats for the SIMD colour work. Each worker has its own RowBuffers.
#include <array>
#include <cstdint>
#include <vector>

#include "cpu/final_pass.h"

namespace vz::graph::cpu {

// The make-up shades in sRGB, as the shader's vertex stage converts them.
enum Shade { kShadeBlush, kShadeLiner, kShadeLash, kShadeBrows, kShadeLens, kShadeLips, kShadeCount };

struct FinalPlan {
  uint32_t stages = 0;  // the FinalStage bits that are on and whose uniforms can change a pixel
  bool warp = false;
  bool occluder = false;
  bool finish = false;                          // the whole-frame finish
  bool face = false;                            // the face stages, inside the face area
  bool contact = false;                         // eye contact
  bool lab_g_outside = false;                   // the finish reads the blurred frame's lightness
  uint32_t ax0 = 0, ay0 = 0, ax1 = 0, ay1 = 0;  // the face area, [x0, x1) x [y0, y1)
  std::array<std::array<float, 3>, kShadeCount> shade{};

  bool on(uint32_t stage) const { return (stages >> stage) & 1u; }
};

FinalPlan plan_of(const FinalInputs& in, const Uniforms& u);

// One output row's reads, each a row of floats padded to whole vectors (zeros past the frame).
struct RowBuffers {
  // Output columns [x0, x1) of a row.
  struct Columns {
    uint32_t x0 = 0, x1 = 0;
  };
  static constexpr uint32_t kPad = 80;  // floats past the last pixel: more than an upsampled vector writes

  enum Field {
    kQx,
    kQy,  // warped position, source pixels
    kSrcR,
    kSrcG,
    kSrcB,  // the frame at the warped position
    kCR,
    kCG,
    kCB,  // the same after eye contact (face pixels only)
    kGR,
    kGG,
    kGB,  // the blurred frame (face columns only)
    kLgL,
    kLgA,
    kLgB,    // the same in Oklab (lightness only outside the face columns)
    kExact,  // 1 where the frame was read at a texel centre (8-bit values)
    kFace,   // 1 where the face stages run
    kUvX,
    kUvY,
    kUvZ,
    kUvW,
    kRaR,
    kRaG,
    kRaB,
    kRaA,
    kBaR,
    kBaG,
    kBaB,
    kBaA,
    kBbR,
    kBbG,
    kBbB,
    kBbA,  // (the stages read only bb's first two channels)
    kL1R,
    kL1G,
    kL1B,
    kL2R,
    kL2G,
    kL2B,
    kOccR,
    kOccG,  // the occluder at the warped position
    kDx,
    kDy,  // the displacement field at the pixel centres (moved columns only)
    kFieldCount
  };

  uint32_t stride = 0;
  std::vector<float> data;
  std::vector<float> blend;   // a target's row pair blended for upsampling, four floats a texel
  std::vector<float> planes;  // the same, one channel after the other
  // Per row of the displacement field, the texels [first, last] that can be other than zero
  // (first > last: none), found on first use; the field is zero outside its support.
  std::vector<std::array<int32_t, 2>> disp_span;
  Columns moved;  // the pixels the warp can move lie in [x0, x1)
  bool any_face = false;
  uint32_t face_x0 = 0, face_x1 = 0;  // the pixels of the row that run the face stages lie in [x0, x1)

  // Where row y reads the blurred frame's Oklab (its colour only in the face columns), and where it
  // can run the face stages.
  static Columns g_columns(const FinalPlan& plan, uint32_t w, uint32_t y);
  static Columns face_columns(const FinalPlan& plan, uint32_t y);

  // Rows for a w-pixel frame; a band's first call (the field's spans start afresh).
  void resize(uint32_t w);
  float* at(Field f) { return data.data() + std::size_t(f) * stride; }
  // Four channel rows of `floats` each, one after the other.
  float* planar(std::size_t floats) {
    if (planes.size() < 4 * floats) planes.resize(4 * floats);
    return planes.data();
  }
  // The rows the warp reads and writes.
  struct Warp {
    float *qx, *qy, *src[3], *exact;
    const float *dx, *dy;
  };
  Warp warp() { return {at(kQx), at(kQy), {at(kSrcR), at(kSrcG), at(kSrcB)}, at(kExact), at(kDx), at(kDy)}; }
  const float* at(Field f) const { return data.data() + std::size_t(f) * stride; }
};

// The reads of output row y, in steps: every pixel first reads the frame where it stands (in SIMD
// vectors); moved_columns finds the columns the warp can move, whose displacement field is read
// at the pixel centres (upsampled a row at a time), and the frame is read again where each pixel
// the field moves lands (in SIMD vectors; warp_pixels, one by one, where the occluder scales the
// field). The blurred frame and the face reads (the canonical map, masks and bases) are then read
// at the pixel centres of their columns (upsampled, or with tap_centres) and again where the warp
// moved a pixel (in SIMD vectors); the pixels that run the face stages are marked on the way.
// gather_face then finds the row's face columns and reads their occluder and eye contact.
RowBuffers::Columns moved_columns(const FinalInputs& in, const Uniforms& u, const FinalPlan& plan, uint32_t y,
                                  RowBuffers& row);
void warp_pixels(const FinalInputs& in, const Uniforms& u, const FinalPlan& plan, uint32_t y, RowBuffers& row);
void tap_centres(const Image* img, const Uniforms& u, uint32_t y, RowBuffers::Columns cols, RowBuffers& row,
                 RowBuffers::Field first, int channels);
void gather_face(const FinalInputs& in, const Uniforms& u, const FinalPlan& plan, uint32_t y, RowBuffers& row);

}  // namespace vz::graph::cpu
