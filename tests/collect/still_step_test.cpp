#include "vz/collect/upload/still_step.h"

#include <gtest/gtest.h>

#include "track_fixture.h"
#include "vz/collect/media/writer.h"
#include "vz/collect/upload/stills.h"
#include "vz/test/temp_dir.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;

TEST(StillStep, KeepsTheFramedFirstFramesOfTheClippedWindows) {
  vz::test::TempDir dir;
  const fs::path raw = dir.path() / "raw.mp4";
  Track track = test::steady_track(10);
  track.w = 320;
  track.h = 240;
  {
    auto writer = Writer::create(raw, 320, 240, 30, WriterConfig{320 * 240 * 30 / 10, 30, false});
    ASSERT_TRUE(writer) << writer.error();
    std::vector<std::uint8_t> rgba(320 * 240 * 4, 100);
    for (std::int64_t k = 0; k < 10; ++k) {
      track.cols.pts_ms[static_cast<std::size_t>(k)] = static_cast<double>(k * 33);
      ASSERT_TRUE(writer->append(rgba, k * 33).value_or(false));
    }
    ASSERT_TRUE(std::move(*writer).finish());
  }
  track.cols.head[7] = std::array<double, 4>{0.2, 0.1, 0.6, 0.97};  // cut off at the bottom
  track.cols.pts_ms[9] = 99999;                                     // no such frame

  Windows windows;
  windows.recording = "20260317-091500_auto";
  windows.place = PlaceDoc{"dinov2s-bg-1", 384, std::nullopt, "den", std::nullopt};
  const auto window = [](std::uint64_t start, std::optional<std::string> clip, double third) {
    Window w;
    w.start = start;
    w.clip = std::move(clip);
    w.cond = {0.5, 0.4, third, 0.5, 0.5, 0.5, 0.5};
    w.cells = {"front"};
    return w;
  };
  windows.windows = {window(0, "clips/01.mp4", 0.1), window(3, "clips/02.mp4", 0.3), window(5, "clips/+3.mp4", 0.5),
                     window(6, "clip/04.mp4", 0.3),  window(6, std::nullopt, 0.3),   window(7, "clips/05.mp4", 0.3),
                     window(9, "clips/06.mp4", 0.3)};
  testing::internal::CaptureStderr();
  take_stills(dir.path(), raw, windows, track);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  const auto stills = Stills::load(dir.path());
  ASSERT_EQ(stills.size(), 3u);
  EXPECT_EQ(stills[0].name, "20260317-091500_auto-c01_f000000");
  EXPECT_EQ(stills[0].light, "dark_room");
  EXPECT_EQ(stills[1].name, "20260317-091500_auto-c02_f000000");
  EXPECT_EQ(stills[1].light, "even");
  EXPECT_EQ(stills[2].name, "20260317-091500_auto-c03_f000000");
  EXPECT_EQ(stills[2].light, "behind");
  for (const Still& still : stills) {
    EXPECT_EQ(still.place, "den");
    EXPECT_EQ(still.at, stills[0].at);
    EXPECT_TRUE(still.framed);
    EXPECT_EQ(still.cells, std::vector<std::string>{"front"});
  }
  EXPECT_EQ(load_skipped(dir.path()), std::vector<std::string>{"20260317-091500_auto-c05_f000000"});

  // A window past the track's end: no still at all.
  fs::remove_all(dir.path() / "stills");
  windows.windows.push_back(window(10, "clips/07.mp4", 0.3));
  take_stills(dir.path(), raw, windows, track);
  EXPECT_FALSE(fs::exists(dir.path() / "stills"));
}

}  // namespace
}  // namespace vz::collect
