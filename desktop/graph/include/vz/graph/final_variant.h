#pragma once
// What the final pass of a frame needs, decided on the CPU from the frame's input: the stages its
// pipeline variant carries (one specialisation constant each, see final.glsl) and the rectangle of
// output pixels that can show the face, outside which only the warp and the whole-frame finish run.
#include <array>
#include <cstdint>
#include <optional>

#include "vz/graph/render_types.h"

namespace vz::graph {

// Specialisation constants of fs_final, by constant_id.
enum FinalStage : uint32_t {
  kStageFace, kStageWarp, kStageOccluder, kStageFinish, kStageEyes, kStageBlemish, kStageWrinkle,
  kStageTone, kStageShine, kStageDark, kStageContour, kStageHighlight, kStageSculpt, kStageBlush,
  kStageContrast, kStageLiner, kStageLash, kStageBrows, kStageLens, kStageClarity, kStageWhiten,
  kStageTeeth, kStageLips, kStageDebug, kFinalStageCount
};
inline constexpr uint32_t kAllFinalStages = (1u << kFinalStageCount) - 1;

// The stages whose uniforms can change a pixel; a stage left out leaves every pixel as it would.
uint32_t final_stages(const Uniforms& u);

// The stages of the pixels that cannot show the face: the warp, the occluder's fade of it and the finish.
inline uint32_t outside_stages(uint32_t stages) {
  return stages & ((1u << kStageWarp) | (1u << kStageOccluder) | (1u << kStageFinish));
}

// The longest distance the warp can move a pixel (source pixels), bounded from the warp mesh and
// the ops; 0 without a warp mesh, infinity when an op's shape leaves it unbounded.
float warp_reach(const RenderInput& in);

// x, y, width, height of the output pixels whose warped position can fall in the face box, for a
// w x h frame: the box grown by the warp's reach and a pixel; none when the box is empty.
std::optional<std::array<uint32_t, 4>> face_area(const Uniforms& u, float reach, uint32_t w, uint32_t h);

}  // namespace vz::graph
