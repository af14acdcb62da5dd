#pragma once
// The frame's targets, one row each, for both renderers: the Vulkan one makes its targets from these
// rows, the CPU one draws the same targets under the same labels. Constant tables, read from any
// thread.
#include <array>
#include <cstddef>
#include <cstdint>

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

namespace passes_check {
constexpr bool targets_in_order() {
  for (std::size_t i = 0; i < kTargetCount; ++i) {
    if (static_cast<std::size_t>(kTargets[i].target) != i) return false;
  }
  return true;
}
static_assert(targets_in_order(), "kTargets holds one row per FrameTarget, in its order");
}  // namespace passes_check

}  // namespace vz::graph
