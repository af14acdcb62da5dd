#pragma once
// What the final pass of a frame needs, decided on the CPU from the frame's input: the stages its
// pipeline variant carries (one specialisation constant each, see final.glsl) and the rectangle of
// output pixels that can show the face, outside which only the warp and the whole-frame finish run.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "vz/graph/render_types.h"

namespace vz::graph {

// Specialisation constants of fs_final, by constant_id.
enum FinalStage : uint32_t {
  kStageFace,
  kStageWarp,
  kStageOccluder,
  kStageFinish,
  kStageEyes,
  kStageBlemish,
  kStageWrinkle,
  kStageTone,
  kStageShine,
  kStageDark,
  kStageContour,
  kStageHighlight,
  kStageSculpt,
  kStageBlush,
  kStageContrast,
  kStageLiner,
  kStageLash,
  kStageBrows,
  kStageLens,
  kStageClarity,
  kStageWhiten,
  kStageTeeth,
  kStageLips,
  kStageDebug,
  kStageShadow,
  kStageStructure,
  kStageBlushTwice,
  kFinalStageCount
};
inline constexpr uint32_t kAllFinalStages = (1u << kFinalStageCount) - 1;

// The stages whose uniforms can change a pixel; a stage left out leaves every pixel as it would.
uint32_t final_stages(const Uniforms& u);

// The stages of the pixels that cannot show the face: the warp, the occluder's fade of it and the
// whole-frame finish.
inline uint32_t outside_stages(uint32_t stages) {
  return stages & ((1u << kStageWarp) | (1u << kStageOccluder) | (1u << kStageFinish) | (1u << kStageShadow) |
                   (1u << kStageStructure));
}

// The scissor (x, y, width, height) of a tw x th target at 1/d of the frame's size around the face
// rectangle (x, y, width, height, frame pixels): the texels it touches, at least one.
std::array<uint32_t, 4> face_scissor(const std::array<uint32_t, 4>& face_rect, uint32_t d, uint32_t tw, uint32_t th);

// The part of rectangle a (x, y, width, height) inside b; zero-sized at a's corner when they miss.
std::array<uint32_t, 4> intersect_rect(const std::array<uint32_t, 4>& a, const std::array<uint32_t, 4>& b);

// The longest distance the warp can move a pixel (source pixels), bounded from the warp mesh and
// the ops; 0 without a warp mesh, infinity when an op's shape leaves it unbounded.
float warp_reach(const RenderInput& in);

// x, y, width, height of the half-size texels where the displacement field can be other than zero
// (the box of the warp mesh's triangles that move a corner, with the reach of the two blur passes,
// and each op's disc), for half-size targets of hw x hh; none when the warp has no bounded support
// (then the whole target).
std::optional<std::array<uint32_t, 4>> displacement_support(const RenderInput& in, uint32_t hw, uint32_t hh);

// x, y, width, height of the half-size texels where the feathered region masks can be other than
// zero: the region triangles' box with the reach of the two feathering blurs, for half-size targets
// of hw x hh (zero width and height without triangles).
std::array<uint32_t, 4> region_support(const RenderInput& in, uint32_t hw, uint32_t hh);

// The texels (x, y, width, height) of the half-size and quarter-size smoothing bases that the final
// pass can read with these stages, from the region masks that gate its smoothing, creases, shine,
// dark circles, eye clarity and gloss; none where it can read any texel (or the face stages are off).
struct SmoothingSupport {
  std::optional<std::array<uint32_t, 4>> half;
  std::optional<std::array<uint32_t, 4>> quarter;
};
SmoothingSupport smoothing_support(const RenderInput& in, uint32_t stages, uint32_t hw, uint32_t hh, uint32_t qw,
                                   uint32_t qh);

// x, y, width, height of the output pixels whose warped position can fall in the face box, for a
// w x h frame: the box grown by the warp's reach and a pixel; none when the box is empty.
std::optional<std::array<uint32_t, 4>> face_area(const Uniforms& u, float reach, uint32_t w, uint32_t h);

// One draw of the face stages: output pixels x, y, width, height and the stages they carry.
struct FaceDraw {
  std::array<uint32_t, 4> rect{};
  uint32_t stages = 0;
  friend bool operator==(const FaceDraw&, const FaceDraw&) = default;
};

// Output pixels per side of the tiles the face area is cut into (the rasteriser's own tile side).
inline constexpr uint32_t kFaceTile = 64;

// The face area cut into tiles on a kFaceTile grid, each carrying only the stages that can change
// one of its pixels, merged along each row. A stage that reads one of the region masks (face,
// lips, mouth, eyes) leaves out the tiles whose pixels, moved by up to the warp's reach, cannot
// reach it; tiles the uv mesh cannot reach carry the outside stages alone. The lenses and eye
// contact, which work within a few iris radii, follow as spots drawn over the tiles (later draws
// win) with every stage of the tiles beneath. Without a uv mesh the masks are not this frame's:
// one draw with every stage.
std::vector<FaceDraw> face_draws(const RenderInput& in, uint32_t stages, const std::array<uint32_t, 4>& area,
                                 float reach);

}  // namespace vz::graph
