#include "astronaut_video.h"

#include <vector>

#include "vz/core/process.h"

namespace vz::engine::test {

Frame astronaut_photo() {
  auto run = core::run_capture({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", kAstronaut.string(), "-f",
                                "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (!run || !run->status.success() || run->out.size() != 512 * 512 * 3) return Frame({}, 0, 0, 3);
  return Frame(std::vector<uint8_t>(run->out.begin(), run->out.end()), 512, 512, 3);
}

std::string make_astronaut_video(const std::filesystem::path& file) {
  const std::string filter =
      "[0:v]format=rgb24,scale=2048:2048,"  // zoompan moves in whole source pixels: keep them small
      "zoompan=z='1.8+0.4*on/300':x='888-iw/zoom/2':y='600-ih/zoom/2':d=1:s=720x720:fps=30,"
      "rotate=a='0.2618*sin(2*PI*t/5)':c=0x707070[fg];"
      "[1:v][fg]overlay=x='80+400*t/10':y=0:shortest=1,"
      "drawbox=enable='between(n," +
      std::to_string(kAstronautCutFirst) + "," + std::to_string(kAstronautCutLast) + ")':c=black:t=fill";
  auto run = core::run_capture({"ffmpeg",
                                "-hide_banner",
                                "-loglevel",
                                "error",
                                "-y",
                                "-loop",
                                "1",
                                "-framerate",
                                "30",
                                "-i",
                                kAstronaut.string(),
                                "-f",
                                "lavfi",
                                "-i",
                                "color=c=0x707070:s=1280x720:r=30",
                                "-filter_complex",
                                filter,
                                "-frames:v",
                                std::to_string(kAstronautFrames),
                                "-c:v",
                                "libx264",
                                "-preset",
                                "ultrafast",
                                "-crf",
                                "12",
                                "-pix_fmt",
                                "yuv420p",
                                file.string()});
  if (!run) return run.error().detail;
  if (!run->status.success()) return "ffmpeg failed: " + run->err;
  return {};
}

}  // namespace vz::engine::test
