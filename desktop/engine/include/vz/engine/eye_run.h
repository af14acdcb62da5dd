#pragma once
// The geometry of the eye-contact model's patches and the pure helpers its run (EyeModel::run,
// eye_model.h) shares with the eye-model tuning and the personal eye model's training code.
//
// Each eye gets an upright 128 x 64 patch turned along the line of its corners, 2.2 times as wide
// as the eye; eye 1's patch is mirrored so both eyes reach the network the same way round.
// Everything here is pure and may be called from any thread.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vz/engine/face_tracker.h"
#include "vz/engine/inference.h"

namespace vz::engine {

inline constexpr int kEyePatchWidth = 128;
inline constexpr int kEyePatchHeight = 64;
inline constexpr size_t kEyePlaneValues = kEyePatchWidth * kEyePatchHeight;  // 8192

// One eye's patch: its centre in frame pixels, the unit axis along the eye, and its size.
struct EyePatch {
  float cx = 0, cy = 0;
  float cos = 1, sin = 0;
  float width = 0, height = 0;
  bool mirrored = false;

  // Patch coordinates (column px in 0..128, row py in 0..64 inside the patch) of a frame point.
  std::array<float, 2> to_patch(float x, float y) const;
  // The frame point of patch coordinates.
  std::array<float, 2> to_frame(float px, float py) const;
};

// Eye 0 between L(33) and L(133); eye 1 between L(263) and L(362), mirrored. The landmarks must
// hold 478 points.
EyePatch eye_patch(const FaceLandmarks& landmarks, int eye);

// Fits the canonical face to the landmarks (an affine least-squares fit in double precision) and
// returns each eye's gaze target for a look into the camera, in frame pixels: x0, y0, x1, y1.
std::array<float, 4> fit_face_pose(const FaceLandmarks& landmarks);

// Channels 0-2 of an image sampled bilinearly at (x, y) (pixel centres at half pixels), on the
// 0..255 scale. Positions outside the image take the border values; an image narrower or lower
// than 2 pixels repeats its edge pixel, and an empty one (or a buffer shorter than the image)
// gives zeros. Never reads outside `pixels`.
std::array<float, 3> sample_bilinear(std::span<const uint8_t> pixels, uint64_t width, uint64_t height,
                                     uint64_t bytes_per_pixel, float x, float y);

// One 64 x 128 plane (row-major) sampled bilinearly at patch coordinates, clamped to its edges.
float sample_patch_map(std::span<const float> plane, float px, float py);

// The output copied out as f32 values, or the error of reading it as f32 (naming the output).
[[nodiscard]] Result<std::vector<float>> output_floats(const ort::Value& output, std::string_view name);

}  // namespace vz::engine
