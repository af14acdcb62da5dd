#pragma once
// A camera video of a face for tests that need the face tracker to find one: the astronaut
// portrait (public domain, from Debian's python3-skimage) still on a grey 1280 x 720 frame at
// 30 fps, the frame number in its top strip, and the face area of its first frame as BGRA bytes
// (what vcam-read --reference compares with).
#include <expected>
#include <filesystem>
#include <string>

namespace vz::test {

inline constexpr int kFaceVideoWidth = 1280;
inline constexpr int kFaceVideoHeight = 720;
// The part of the face a look's lips and blush change (mouth and cheeks), x, y, width, height.
inline constexpr int kFaceRegion[4] = {550, 270, 180, 110};
// The lips within it, where a lip tint shows whole (a tint changes little of the face area around
// them). Centred like the face, so a mirrored picture has them there too.
inline constexpr int kLipsRegion[4] = {590, 326, 100, 52};

struct FaceVideo {
  std::filesystem::path video;      // <dir>/face.mp4
  std::filesystem::path reference;  // <dir>/face-region.bgra
};

// Makes the video of `frames` frames in `dir`; what failed otherwise.
[[nodiscard]] std::expected<FaceVideo, std::string> make_face_video(const std::filesystem::path& dir, int frames);

// kFaceRegion as vcam-read's --region takes it: "x,y,w,h".
std::string face_region_text();

}  // namespace vz::test
