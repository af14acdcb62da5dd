// vz_welcome_media on the shipped portrait, as make-media runs it: the before frames are the
// portrait as it is, the after frames differ from them on the face and nowhere else, the eyes
// clip looks closer, and a picture without a face is refused with no frames written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vz/core/process.h"
#include "vz/engine/face_tracker.h"
#include "vz/test/temp_dir.h"
#include "welcome_framing.h"

namespace vz::media {
namespace {

namespace fs = std::filesystem;
const fs::path kTool = VZ_WELCOME_MEDIA_TOOL;
const fs::path kModels = VZ_FACE_MODELS_DIR;
const fs::path kPortrait = VZ_WELCOME_PORTRAIT;
constexpr size_t kFrameBytes = size_t{kWelcomeWidth} * kWelcomeHeight * 3;
const std::vector<std::pair<std::string, std::string>> kLavapipe = {
    {"VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"},
    {"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}};

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

core::Captured run_tool(const std::string& rgb, uint32_t width, uint32_t height, const fs::path& out) {
  core::SpawnOptions options;
  options.env = kLavapipe;
  auto run =
      core::run_capture({kTool.string(), kModels.string(), std::to_string(width), std::to_string(height), out.string()},
                        rgb, {}, options);
  EXPECT_TRUE(run) << run.error().detail;
  return run ? *run : core::Captured{};
}

TEST(WelcomeMedia, TheAfterIsThePortraitWithTheLookOnItsFaceAndTheBeforeThePortraitAsItIs) {
  auto decoded = core::run_capture({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", kPortrait.string(), "-f",
                                    "rawvideo", "-pix_fmt", "rgb24", "-"});
  ASSERT_TRUE(decoded && decoded->status.success()) << kPortrait;
  ASSERT_EQ(decoded->out.size(), 512u * 512 * 3);
  test::TempDir dir;
  const core::Captured run = run_tool(decoded->out, 512, 512, dir.path());
  ASSERT_TRUE(run.status.success()) << run.err;

  std::vector<uint8_t> rgba(512u * 512 * 4, 255);
  for (size_t i = 0; i < 512u * 512; ++i) {
    for (int c = 0; c < 3; ++c) rgba[4 * i + c] = static_cast<uint8_t>(decoded->out[3 * i + c]);
  }
  auto tracker = engine::load_face_models(kModels);
  ASSERT_TRUE(tracker) << tracker.error().message;
  auto points = engine::track_still_picture(*tracker, rgba, 512, 512);
  ASSERT_TRUE(points && *points) << "no face on the portrait";
  const Window head = head_window(**points, 512, 512);

  const std::string before = bytes_of(dir.path() / "welcome-before.rgb");
  const std::string after = bytes_of(dir.path() / "welcome-after.rgb");
  const std::string eyes = bytes_of(dir.path() / "welcome-eyes.rgb");
  ASSERT_EQ(before.size(), kFrameBytes * kWelcomeFrames);
  ASSERT_EQ(after.size(), kFrameBytes * kWelcomeFrames);
  ASSERT_EQ(eyes.size(), kFrameBytes * kWelcomeFrames);
  EXPECT_EQ(bytes_of(dir.path() / "eye-ask.rgb").size(), kFrameBytes);
  for (int frame : {0, 17, 49}) {
    const auto expected = cut_window(rgba, 512, 512, window_at(head, frame));
    EXPECT_EQ(before.compare(kFrameBytes * frame, kFrameBytes, std::string(expected.begin(), expected.end())), 0)
        << "before frame " << frame << " is not the portrait";
  }
  EXPECT_NE(before.substr(0, kFrameBytes), before.substr(kFrameBytes * 25, kFrameBytes)) << "the clip doesn't move";

  // Frame 0 of after against before: changed inside the face's box, the same away from it.
  float x0 = 512, y0 = 512, x1 = 0, y1 = 0;
  for (size_t i = 0; i < 468; ++i) {
    x0 = std::min(x0, (**points)[i][0]), x1 = std::max(x1, (**points)[i][0]);
    y0 = std::min(y0, (**points)[i][1]), y1 = std::max(y1, (**points)[i][1]);
  }
  const float scale = kWelcomeHeight / head.height;
  auto to_x = [&](float x) { return (x - (head.cx - head.width() / 2)) * scale; };
  auto to_y = [&](float y) { return (y - (head.cy - head.height / 2)) * scale; };
  const float margin = 0.35f * (x1 - x0) * scale, forehead = 0.6f * (y1 - y0) * scale;
  double inside = 0;
  size_t inside_n = 0;
  int outside_most = 0;
  for (int y = 0; y < kWelcomeHeight; ++y) {
    for (int x = 0; x < kWelcomeWidth; ++x) {
      const bool in_face = x >= to_x(x0) && x <= to_x(x1) && y >= to_y(y0) && y <= to_y(y1);
      // The skin's masks feather out past the mesh, and the forehead reaches on above its top.
      const bool far = x < to_x(x0) - margin || x > to_x(x1) + margin || y < to_y(y0) - forehead ||
                       y > to_y(y1) + margin;
      for (int c = 0; c < 3; ++c) {
        const size_t i = (size_t(y) * kWelcomeWidth + x) * 3 + c;
        const int d = std::abs(static_cast<uint8_t>(after[i]) - static_cast<uint8_t>(before[i]));
        if (in_face) inside += d, ++inside_n;
        if (far) outside_most = std::max(outside_most, d);
      }
    }
  }
  EXPECT_GT(inside / inside_n, 2.0) << "the look hardly changes the face";
  // The masks' last feathering rounds a value by one here and there.
  EXPECT_LE(outside_most, 1) << "the look changed the picture away from the face";
  EXPECT_NE(eyes.substr(0, kFrameBytes), before.substr(0, kFrameBytes));
}

TEST(WelcomeMedia, APortraitWithoutAFaceIsRefusedAndNoFramesAreWritten) {
  test::TempDir dir;
  const core::Captured run = run_tool(std::string(96 * 64 * 3, '\x70'), 96, 64, dir.path() / "out");
  EXPECT_EQ(run.status.code, 1);
  EXPECT_NE(run.err.find("no face on the portrait"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "welcome-before.rgb"));
  // A portrait shorter than its size is refused before anything is drawn.
  const core::Captured short_one = run_tool(std::string(100, '\x70'), 96, 64, dir.path() / "out");
  EXPECT_EQ(short_one.status.code, 1);
  EXPECT_NE(short_one.err.find("shorter than its size"), std::string::npos) << short_one.err;
}

}  // namespace
}  // namespace vz::media
