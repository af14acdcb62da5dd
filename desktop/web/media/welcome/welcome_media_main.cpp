// vz_welcome_media <face-models-dir> <width> <height> <out-dir>: reads the portrait as raw RGB
// (width x height) from standard input, finds its face with the product's tracker and draws the
// welcome looks on it with the product's look renderer, then writes raw RGB frames
// (kWelcomeWidth x kWelcomeHeight) for make-media to encode: welcome-before.rgb, welcome-after.rgb
// and welcome-eyes.rgb (kWelcomeFrames each) and eye-ask.rgb (one). Run with Vulkan pinned to the
// CPU device, the same portrait gives the same bytes on every run. A portrait without a face is
// an error.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "vz/engine/face_tracker.h"
#include "vz/graph/frame.h"
#include "vz/graph/gpu.h"
#include "welcome_framing.h"
#include "welcome_looks.h"

namespace {

namespace fs = std::filesystem;
using namespace vz;
constexpr double kStillMs = 250.0;  // after prepare_still, the look at full strength

int fail(const std::string& why) {
  std::fprintf(stderr, "vz_welcome_media: %s\n", why.c_str());
  return 1;
}

bool read_side(std::string_view text, uint32_t& side) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), side);
  return error == std::errc() && end == text.data() + text.size() && side > 0 && side <= 8192;
}

bool write_frames(const fs::path& file, const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                  const media::Window& base, int frames) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (int frame = 0; frame < frames; ++frame) {
    const auto bytes = media::cut_window(rgba, width, height, media::window_at(base, frame));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  out.close();
  return out.good();
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t width = 0, height = 0;
  if (argc != 5 || !read_side(argv[2], width) || !read_side(argv[3], height)) {
    std::fprintf(stderr, "usage: vz_welcome_media <face-models-dir> <width> <height> <out-dir>\n");
    return 2;
  }
  const fs::path out = argv[4];
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  if (std::fread(rgb.data(), 1, rgb.size(), stdin) != rgb.size()) return fail("the portrait is shorter than its size");
  std::vector<uint8_t> before(size_t{width} * height * 4, 255);
  for (size_t i = 0; i < size_t{width} * height; ++i) {
    for (int c = 0; c < 3; ++c) before[4 * i + c] = rgb[3 * i + c];
  }

  auto tracker = engine::load_face_models(argv[1]);
  if (!tracker) return fail(tracker.error().message);
  auto points = engine::track_still_picture(*tracker, before, width, height);
  if (!points) return fail(points.error());
  if (!*points) return fail("no face on the portrait");
  graph::Landmarks landmarks{};
  for (size_t i = 0; i < landmarks.size(); ++i) landmarks[i] = {(**points)[i][0], (**points)[i][1]};

  graph::GpuOptions options;
  options.timestamps = false;
  auto renderer = graph::GpuRenderer::create(options);
  if (!renderer) return fail(renderer.error());
  auto draw = [&](const core::LookParams& look) -> std::expected<std::vector<uint8_t>, std::string> {
    std::vector<uint8_t> pixels = before;
    renderer->prepare_still();
    auto drawn = graph::graph_frame(*renderer, pixels, width, height, &landmarks, nullptr, look, kStillMs);
    if (!drawn) return std::unexpected(drawn.error());
    return pixels;
  };
  auto after = draw(media::welcome_after_look());
  if (!after) return fail(after.error());
  auto eyes = draw(media::welcome_eyes_look());
  if (!eyes) return fail(eyes.error());

  const media::Window head = media::head_window(**points, width, height);
  const media::Window close = media::eyes_window(**points, width, height);
  std::error_code made;
  fs::create_directories(out, made);
  if (!write_frames(out / "welcome-before.rgb", before, width, height, head, media::kWelcomeFrames) ||
      !write_frames(out / "welcome-after.rgb", *after, width, height, head, media::kWelcomeFrames) ||
      !write_frames(out / "welcome-eyes.rgb", *eyes, width, height, close, media::kWelcomeFrames) ||
      !write_frames(out / "eye-ask.rgb", *eyes, width, height, head, 1)) {
    return fail("can't write the frames into " + out.string());
  }
  return 0;
}
