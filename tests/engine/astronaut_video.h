#pragma once
// A real face for the slow tests: skimage's astronaut portrait (a public-domain photograph from
// Debian's python3-skimage) and a 10 s 1280 x 720 video at 30 fps made from it with ffmpeg: the face
// zooms in slowly, pans left to right and turns by up to 15 degrees either way; frames 200-209 are
// black (a cut).
#include <filesystem>
#include <string>

#include "vz/engine/frame.h"

namespace vz::engine::test {

inline const std::filesystem::path kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
inline constexpr int kAstronautFrames = 300, kAstronautCutFirst = 200, kAstronautCutLast = 209;

// The 512 x 512 photograph as RGB; an empty frame when it can't be decoded.
Frame astronaut_photo();

// Writes the video (H.264 in MP4) to `file`. Empty on success, else what failed.
std::string make_astronaut_video(const std::filesystem::path& file);

}  // namespace vz::engine::test
