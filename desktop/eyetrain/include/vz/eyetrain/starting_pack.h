#pragma once
// The starting pack eye_personal.safetensors, shipped in the models folder and only ever read: the
// network's starting weights ("w." + name, F32) and the anchor set ("a.x", "a.y", "a.tx", "a.refl").
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vz/core/error.h"
#include "vz/eyetrain/eye_net.h"
#include "vz/eyetrain/eye_samples.h"
#include "vz/eyetrain/safetensors.h"

namespace vz::eyetrain {

inline constexpr std::uint64_t kMaxStartingPackBytes = 512ull << 20;

// Anchor k is crop k of `x` (input) and of `y` (target) and pair k of `tx`; `refl` is the picture pool
// of the glare overlay.
struct AnchorSet {
  std::string x;
  std::string y;
  std::vector<float> tx;
  std::string refl;

  [[nodiscard]] std::size_t x_crops() const { return x.size() / kCropBytes; }
  [[nodiscard]] std::size_t y_crops() const { return y.size() / kCropBytes; }
  [[nodiscard]] std::size_t tx_pairs() const { return tx.size() / 2; }
};

// Fails with "anchor: x {} y {} tx {}" when the three counts differ.
[[nodiscard]] std::expected<void, core::Error> anchor_count_error(const AnchorSet& anchors);

struct StartingPack {
  WeightMap weights;
  AnchorSet anchors;
};

// The pack in a parsed file. A missing anchor tensor is "no tensor {name}"; tensors no part needs, and
// "w." tensors that aren't F32, are left out.
[[nodiscard]] std::expected<StartingPack, std::string> starting_pack(const SafetensorsFile& file);
// Reads and parses the pack at `path` (capped at kMaxStartingPackBytes).
[[nodiscard]] std::expected<StartingPack, std::string> read_starting_pack(const std::filesystem::path& path);

}  // namespace vz::eyetrain
