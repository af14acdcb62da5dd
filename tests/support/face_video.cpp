#include "vz/test/face_video.h"

#include <chrono>

#include "vz/core/process.h"

namespace vz::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPortrait = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The video's top strip: 16 blocks of 40 x 24 pixels, block i white when bit i of the frame
// number is set (drawbox's enable is evaluated per frame, so this stays cheap).
std::string frame_number_boxes() {
  std::string boxes = "drawbox=x=0:y=0:w=640:h=24:c=black:t=fill";
  for (int bit = 0; bit < 16; ++bit) {
    boxes += ",drawbox=x=" + std::to_string(40 * bit) + ":y=0:w=40:h=24:c=white:t=fill:enable='gt(bitand(n\\," +
             std::to_string(1 << bit) + ")\\,0)'";
  }
  return boxes;
}

}  // namespace

std::string face_region_text() {
  return std::to_string(kFaceRegion[0]) + "," + std::to_string(kFaceRegion[1]) + "," + std::to_string(kFaceRegion[2]) +
         "," + std::to_string(kFaceRegion[3]);
}

std::expected<FaceVideo, std::string> make_face_video(const std::filesystem::path& dir, int frames) {
  FaceVideo made{dir / "face.mp4", dir / "face-region.bgra"};
  const std::string filter =
      "[0:v]crop=300:300:74:0,scale=720:720,format=yuv420p[fg];"
      "[1:v][fg]overlay=x=280:y=0:shortest=1," +
      frame_number_boxes();
  core::CaptureLimits limits;
  limits.time_limit = 120s;
  limits.max_output_bytes = 1 << 20;
  // The encoding's bound grows with its length: a busy machine makes a few tens of frames a
  // second, and the longest video (four minutes) is 7200 frames.
  core::CaptureLimits encoding = limits;
  encoding.time_limit = 120s + std::chrono::milliseconds(40) * frames;
  auto video = core::run_capture({"ffmpeg",
                                  "-hide_banner",
                                  "-loglevel",
                                  "error",
                                  "-y",
                                  "-loop",
                                  "1",
                                  "-framerate",
                                  "30",
                                  "-i",
                                  kPortrait,
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "color=c=0x707070:s=1280x720:r=30",
                                  "-filter_complex",
                                  filter,
                                  "-frames:v",
                                  std::to_string(frames),
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "ultrafast",
                                  "-crf",
                                  "16",
                                  "-pix_fmt",
                                  "yuv420p",
                                  made.video.string()},
                                 {}, encoding);
  if (!video || !video->status.success()) {
    return std::unexpected("ffmpeg couldn't make the face video: " + (video ? video->err : video.error().detail));
  }
  // The source's face area as the consumer gets it (BGRA), to compare with.
  const std::string crop = "crop=" + std::to_string(kFaceRegion[2]) + ":" + std::to_string(kFaceRegion[3]) + ":" +
                           std::to_string(kFaceRegion[0]) + ":" + std::to_string(kFaceRegion[1]);
  auto cut = core::run_capture({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", made.video.string(), "-vf",
                                crop, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", made.reference.string()},
                               {}, limits);
  if (!cut || !cut->status.success()) return std::unexpected(std::string("ffmpeg couldn't cut the face area"));
  return made;
}

}  // namespace vz::test
