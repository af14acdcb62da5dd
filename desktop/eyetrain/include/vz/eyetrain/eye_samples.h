#pragma once
// The training samples of an eye take: for the frames meant for training, one normalised crop per
// eye with where the eye should look (target) and where its iris is; for screen frames only the
// offset between the two.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "vz/engine/eye_measure.h"
#include "vz/engine/eye_take.h"

namespace vz::eyetrain {

// An eye crop: 64 rows x 128 columns x R, G, B.
inline constexpr std::size_t kCropWidth = 128;
inline constexpr std::size_t kCropHeight = 64;
inline constexpr std::size_t kCropBytes = kCropWidth * kCropHeight * 3;

// A point in crop units: 0 at the crop's left (top) edge, 1 at its right (bottom) edge.
using CropPoint = std::array<float, 2>;

struct EyeSamples {
  std::vector<std::uint8_t> crops;        // kCropBytes per crop
  std::vector<CropPoint> target_points;   // one per crop
  std::vector<CropPoint> iris_points;     // one per crop
  std::vector<CropPoint> screen_offsets;  // iris minus target, two per screen frame
  std::size_t crop_count() const { return crops.size() / kCropBytes; }
};

// What one pass over take.mp4 fills.
struct EyeSampleContext {
  engine::Take take;                    // frames ordered by time
  std::function<void(float)> progress;  // 0..1; may be empty
  std::uint64_t turn_frames = 0;        // turn-class frames seen
  EyeSamples samples;
  std::vector<engine::EyePoints> eye_points;  // of the used camera frames
};

// Handles one decoded frame (w x h x 3 bytes) at time t (ms); false once the take has ended.
bool collect_eye_samples(EyeSampleContext& context, std::span<const std::uint8_t> rgb, std::uint32_t width,
                         std::uint32_t height, double t);

}  // namespace vz::eyetrain
