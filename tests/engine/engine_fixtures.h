#pragma once
// Shared pieces of the engine tests: the generated stand-in models, plain and drawn frames, and the
// canonical face laid into a frame as landmarks.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "vz/engine/face_tracker.h"
#include "vz/engine/frame.h"

namespace vz::engine::test {

inline const std::filesystem::path kModels = VZ_TEST_MODELS_DIR;

Frame uniform_frame(uint64_t width, uint64_t height, uint64_t channels, std::array<uint8_t, 3> rgb);

// 478 landmarks: the canonical face seen from the front (image y down), centred on (cx, cy), its
// points 0-467 `width` pixels wide; irises around the midpoints of the eye corners.
FaceLandmarks canonical_landmarks(float cx, float cy, float width);

// Paints the pixels whose centres lie inside the polygon (even-odd rule).
void paint_polygon(Frame& frame, std::span<const std::array<float, 2>> polygon, std::array<uint8_t, 3> rgb);
void paint_rect(Frame& frame, float x0, float y0, float x1, float y1, std::array<uint8_t, 3> rgb);

}  // namespace vz::engine::test

namespace vz::engine::test {

// The ids of this process's threads named `name`, in ascending order (from /proc/self/task).
std::vector<pid_t> threads_named(std::string_view name);

// Writes a video made by ffmpeg's lavfi source `source` (for example "testsrc2=size=64x48:rate=30")
// with `frames` frames into `file` (lossless FFV1 in Matroska). Empty on success, else what failed.
std::string make_video(const std::filesystem::path& file, const std::string& source, int frames);

}  // namespace vz::engine::test
