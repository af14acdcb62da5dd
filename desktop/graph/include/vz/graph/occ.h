#pragma once
// The occluder square: what covers the face (hands, glasses, objects), kept steady over time, widened
// by the largest warp displacement and packed into a small RGBA8 texture for the GPU.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vz/graph/render_types.h"

namespace vz::graph {

// The occluder segmentation's output for a frame, borrowed from the engine: side x side bytes
// (0 clear .. 255 covered, row-major) covering the square x0, y0, x1, y1 in frame pixels.
struct OccluderMask {
  const uint8_t* bytes = nullptr;
  std::size_t length = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint32_t side = 0;
};

// Carried from frame to frame; every buffer is reused.
struct OccluderHistory {
  bool set = false;
  std::vector<float> grid;  // smoothed mask, side x side, 0..1
  uint32_t side = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::vector<float> next;  // the grid being made
  std::vector<float> wide;  // dilated and blurred copy
  std::vector<float> wide_scratch;
  std::vector<float> blur_scratch;
  std::vector<double> sums;   // blur column sums
  std::vector<float> prefix;  // dilation scratch
  std::vector<float> suffix;
  std::vector<float> padded;     // the old grid with a border of zeros, for resampling
  std::vector<float> row_blend;  // one padded row, blended between two old rows
  struct Taps {
    std::vector<uint32_t> first;
    std::vector<uint32_t> second;
    std::vector<float> weight;
  } taps_x, taps_y;             // resampling positions in the padded old grid
  std::vector<uint8_t> packed;  // side x side x 4
};

// Blurs the side x side grid in place with a (2b + 1)-cell box, horizontally into scratch and back
// vertically; cells outside the grid count as 0.
void box_blur(std::span<float> grid, uint32_t side, int b, std::vector<float>& scratch);

// Steps 1-3: follows a new mask (releasing with a 180 ms time constant), keeps the history when
// neither a mask nor a face came, drops it when a face came without a usable mask. dt in ms.
void update_occluder(OccluderHistory& history, const OccluderMask* mask, bool has_landmarks, float dt);

// Packs the occluder square for a frame with face work; margin_px > 0 with the warp on widens it.
// Returns false (nothing packed, occ/occ2 untouched) when no cell is above 1/255.
bool pack_occluder(OccluderHistory& history, bool warp_on, float margin_px, Uniforms& u);

// Cells of the dilation and the blur radius for a margin of k cells.
struct Widening {
  int64_t cells = 0;  // k
  int blur = 0;       // b
  int64_t reach = 0;  // k + 1 + 2b
};
Widening widening_for(float margin_px, uint32_t side, float square_width);

}  // namespace vz::graph
