// vz_cue_clip <move>: writes the demonstration clip of one guided-recording move to standard
// output as raw RGB frames (kClipWidth x kClipHeight, kClipFrames of them at kClipFramesPerSecond),
// for make-media to encode. The same move gives the same bytes on every run.
#include <cstdio>
#include <string_view>

#include "cue_moves.h"
#include "face_drawing.h"
#include "raster.h"

int main(int argc, char** argv) {
  using namespace vz::media;
  if (argc != 2) {
    std::fprintf(stderr, "usage: vz_cue_clip <move>\n");
    return 2;
  }
  const std::string_view move = argv[1];
  if (!cue_pose(move, 0)) {
    std::fprintf(stderr, "vz_cue_clip: no clip for the move \"%s\"\n", argv[1]);
    return 2;
  }
  for (int frame = 0; frame < kClipFrames; ++frame) {
    const float seconds = static_cast<float>(frame) / kClipFramesPerSecond;
    Raster raster(kClipWidth * 2, kClipHeight * 2, {0.80f, 0.84f, 0.88f}, {0.58f, 0.63f, 0.69f});
    draw_face(raster, *cue_pose(move, seconds));
    const auto bytes = raster.halved_rgb();
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
      std::fprintf(stderr, "vz_cue_clip: writing the frames failed\n");
      return 1;
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
