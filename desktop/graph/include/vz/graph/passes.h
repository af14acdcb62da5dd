#pragma once
// The frame's targets and passes, one row each, for both renderers: the Vulkan one makes its targets
// and records its passes from these rows, the CPU one draws the same targets under the same labels
// and reports the same passes. Constant tables, read from any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vz/graph/render_types.h"

namespace vz::graph {

// The frame targets, in the order both renderers keep them.
enum class FrameTarget : uint8_t {
  kSrc,
  kOut,
  kDispA,
  kDispB,
  kDisp,
  kUvm,
  kRa,
  kRb,
  kTa,
  kTb,
  kBa,
  kBb,
  kS2,
  kL1,
  kS4,
  kL2,
  kG4a,
  kG4,
};
inline constexpr std::size_t kTargetCount = 18;

// How the Vulkan renderer keeps a target's texels; the CPU renderer keeps every target in floats.
enum class Texels : uint8_t { kUnorm8, kFloat16 };

struct TargetRow {
  FrameTarget target;
  const char* label;  // the name read_target takes
  uint32_t scale;     // the frame's sides over the target's: 1, 2 (half size) or 4 (quarter size)
  Texels texels;
};

// "src" and "out" are the frame as it came in and the finished frame. The CPU renderer has neither:
// it reads the caller's pixels and writes its output over them.
inline constexpr std::array<TargetRow, kTargetCount> kTargets = {{
    {FrameTarget::kSrc, "src", 1, Texels::kUnorm8},
    {FrameTarget::kOut, "out", 1, Texels::kUnorm8},
    {FrameTarget::kDispA, "disp a", 2, Texels::kFloat16},
    {FrameTarget::kDispB, "disp b", 2, Texels::kFloat16},
    {FrameTarget::kDisp, "disp", 2, Texels::kFloat16},
    {FrameTarget::kUvm, "uvm", 2, Texels::kFloat16},
    {FrameTarget::kRa, "ra", 2, Texels::kUnorm8},
    {FrameTarget::kRb, "rb", 2, Texels::kUnorm8},
    {FrameTarget::kTa, "ta", 2, Texels::kUnorm8},
    {FrameTarget::kTb, "tb", 2, Texels::kUnorm8},
    {FrameTarget::kBa, "ba", 2, Texels::kUnorm8},
    {FrameTarget::kBb, "bb", 2, Texels::kUnorm8},
    {FrameTarget::kS2, "s2", 2, Texels::kFloat16},
    {FrameTarget::kL1, "l1", 2, Texels::kFloat16},
    {FrameTarget::kS4, "s4", 4, Texels::kFloat16},
    {FrameTarget::kL2, "l2", 4, Texels::kFloat16},
    {FrameTarget::kG4a, "g4a", 4, Texels::kFloat16},
    {FrameTarget::kG4, "g4", 4, Texels::kFloat16},
}};

constexpr const TargetRow& target_row(FrameTarget t) { return kTargets[static_cast<std::size_t>(t)]; }

// One T per target, indexed by FrameTarget only.
template <typename T>
struct PerTarget : std::array<T, kTargetCount> {
  constexpr T& operator[](FrameTarget t) {
    return std::array<T, kTargetCount>::operator[](static_cast<std::size_t>(t));
  }
  constexpr const T& operator[](FrameTarget t) const {
    return std::array<T, kTargetCount>::operator[](static_cast<std::size_t>(t));
  }
};

// The passes of a frame, valued by their place in it (1-14). The Vulkan renderer records them in
// this order; the CPU one runs those that don't depend on each other together.
enum class Pass : uint8_t {
  kWarpMesh = 1,   // the warp mesh's first attribute, rasterised
  kWarpBlurX,      // that blurred along x
  kDisplacement,   // blurred along y, plus the ops: the displacement field
  kUvMesh,         // canonical coordinates and face coverage
  kRegions,        // the region masks
  kFeatherX,       // the masks blurred along x
  kFeatherY,       // and along y: the feathered masks
  kHalfFrame,      // the frame at half size
  kQuarterFrame,   // and at a quarter
  kSmoothHalf,     // edge-preserving smoothing of the half-size frame
  kSmoothQuarter,  // and of the quarter-size one
  kFrameBlurX,     // the whole-frame gaussian along x
  kFrameBlurY,     // and along y
  kFinal,          // the finished frame
};
inline constexpr std::size_t kPassCount = 14;

constexpr int pass_number(Pass p) { return static_cast<int>(p); }

// What a pass needs in the frame's input to run.
enum class PassNeeds : uint8_t { kWarpMesh, kUvMesh, kUvMeshOrWholeFrame, kWholeFrame, kNothing };

struct PassRow {
  Pass pass;
  const char* label;
  uint32_t group;  // the Vulkan renderer's bind group (1-13), which names its pipeline and inputs
  std::array<FrameTarget, 2> outputs;
  uint32_t output_count;
  uint32_t scale;  // of its outputs, as kTargets gives it
  PassNeeds needs;

  std::span<const FrameTarget> targets() const { return {outputs.data(), output_count}; }
};

inline constexpr std::array<PassRow, kPassCount> kPasses = {{
    {Pass::kWarpMesh, "warp mesh", 1, {FrameTarget::kDispA}, 1, 2, PassNeeds::kWarpMesh},
    {Pass::kWarpBlurX, "warp blur x", 3, {FrameTarget::kDispB}, 1, 2, PassNeeds::kWarpMesh},
    {Pass::kDisplacement, "displacement", 4, {FrameTarget::kDisp}, 1, 2, PassNeeds::kWarpMesh},
    {Pass::kUvMesh, "uv mesh", 1, {FrameTarget::kUvm}, 1, 2, PassNeeds::kUvMesh},
    {Pass::kRegions, "regions", 2, {FrameTarget::kRa, FrameTarget::kRb}, 2, 2, PassNeeds::kUvMesh},
    {Pass::kFeatherX, "feather x", 5, {FrameTarget::kTa, FrameTarget::kTb}, 2, 2, PassNeeds::kUvMesh},
    {Pass::kFeatherY, "feather y", 6, {FrameTarget::kBa, FrameTarget::kBb}, 2, 2, PassNeeds::kUvMesh},
    {Pass::kHalfFrame, "half frame", 7, {FrameTarget::kS2}, 1, 2, PassNeeds::kUvMeshOrWholeFrame},
    {Pass::kQuarterFrame, "quarter frame", 8, {FrameTarget::kS4}, 1, 4, PassNeeds::kUvMeshOrWholeFrame},
    {Pass::kSmoothHalf, "smooth half", 9, {FrameTarget::kL1}, 1, 2, PassNeeds::kUvMesh},
    {Pass::kSmoothQuarter, "smooth quarter", 10, {FrameTarget::kL2}, 1, 4, PassNeeds::kUvMesh},
    {Pass::kFrameBlurX, "frame blur x", 11, {FrameTarget::kG4a}, 1, 4, PassNeeds::kWholeFrame},
    {Pass::kFrameBlurY, "frame blur y", 12, {FrameTarget::kG4}, 1, 4, PassNeeds::kWholeFrame},
    {Pass::kFinal, "final", 13, {FrameTarget::kOut}, 1, 1, PassNeeds::kNothing},
}};

constexpr const PassRow& pass_row(Pass p) { return kPasses[static_cast<std::size_t>(pass_number(p) - 1)]; }

// Whether a frame with this input runs the pass.
inline bool pass_runs(const PassRow& row, const RenderInput& in) {
  switch (row.needs) {
    case PassNeeds::kWarpMesh: return in.warp_mesh.has_value();
    case PassNeeds::kUvMesh: return in.uv_mesh.has_value();
    case PassNeeds::kUvMeshOrWholeFrame: return in.uv_mesh.has_value() || in.whole_frame_wanted;
    case PassNeeds::kWholeFrame: return in.whole_frame_wanted;
    case PassNeeds::kNothing: return true;
  }
  return true;
}

// One T per pass, indexed by Pass only.
template <typename T>
struct PerPass : std::array<T, kPassCount> {
  constexpr T& operator[](Pass p) {
    return std::array<T, kPassCount>::operator[](static_cast<std::size_t>(pass_number(p) - 1));
  }
  constexpr const T& operator[](Pass p) const {
    return std::array<T, kPassCount>::operator[](static_cast<std::size_t>(pass_number(p) - 1));
  }
};

namespace passes_check {
constexpr bool targets_in_order() {
  for (std::size_t i = 0; i < kTargetCount; ++i) {
    if (static_cast<std::size_t>(kTargets[i].target) != i) return false;
  }
  return true;
}
static_assert(targets_in_order(), "kTargets holds one row per FrameTarget, in its order");
constexpr bool passes_in_order() {
  for (std::size_t i = 0; i < kPassCount; ++i) {
    if (static_cast<std::size_t>(pass_number(kPasses[i].pass)) != i + 1) return false;
  }
  return true;
}
static_assert(passes_in_order(), "kPasses holds one row per Pass, in its order");
constexpr bool passes_draw_at_their_scale() {
  for (const PassRow& row : kPasses) {
    if (row.output_count < 1 || row.output_count > row.outputs.size()) return false;
    for (uint32_t i = 0; i < row.output_count; ++i) {
      if (target_row(row.outputs[i]).scale != row.scale) return false;
    }
  }
  return true;
}
static_assert(passes_draw_at_their_scale(), "a pass's outputs are all of its scale");
}  // namespace passes_check

}  // namespace vz::graph
