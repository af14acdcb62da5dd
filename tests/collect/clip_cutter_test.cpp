#include "vz/collect/upload/clip_cutter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media.h"
#include "recording_fixture.h"
#include "track_fixture.h"
#include "vz/core/process.h"
#include "vz/test/temp_dir.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;
using test::FixtureRecording;

Window window(std::uint64_t start, std::string clip) {
  Window w;
  w.start = start;
  w.frames = kClipFrames;
  w.clip = std::move(clip);
  return w;
}

TEST(CutClips, OnePassGivesEveryWindowItsWholeIntraClip) {
  vz::test::TempDir dir;
  const Track track = test::write_fixture_video(dir.path(), FixtureRecording{.frames = 420});
  const std::vector<Window> windows = {window(15, "clips/01.mp4"), window(280, "clips/02.mp4")};
  auto counters = cut_clips(dir.path(), track, windows);
  ASSERT_TRUE(counters) << counters.error();
  EXPECT_EQ(*counters, (std::vector<std::uint64_t>{121, 121}));
  test::expect_whole_clip(dir.path() / "clips/01.mp4", 15);
  test::expect_whole_clip(dir.path() / "clips/02.mp4", 280);
  EXPECT_EQ(test::ffprobe(
                {"-select_streams", "v", "-show_entries", "stream=width,height,has_b_frames", "-of", "default=nw=1"},
                dir.path() / "clips/01.mp4"),
            "width=320\nheight=240\nhas_b_frames=0\n");
}

TEST(CutClips, SharedFramesGoToTheEarlierWindowAndAMissingFrameShortensOne) {
  vz::test::TempDir dir;
  const Track track = test::write_fixture_video(dir.path(), FixtureRecording{.frames = 400, .missing = {330}});
  // 0 and 100 share frames 100..120; 300 lacks frame 330; the window without a clip name goes to
  // clips/x.mp4.
  std::vector<Window> windows = {window(0, "clips/01.mp4"), window(100, "clips/02.mp4"), window(270, "")};
  windows[2].clip.reset();
  auto counters = cut_clips(dir.path(), track, windows);
  ASSERT_TRUE(counters) << counters.error();
  EXPECT_EQ(*counters, (std::vector<std::uint64_t>{121, 100, 120}));
  test::expect_whole_clip(dir.path() / "clips/01.mp4", 0);
  EXPECT_EQ(test::decoded_frames(dir.path() / "clips/02.mp4"), 100);
  EXPECT_EQ(test::decoded_frames(dir.path() / "clips/x.mp4"), 120);
}

TEST(CutClips, FramesMatchOnlyWithinHalfAMillisecond) {
  vz::test::TempDir dir;
  Track track = test::write_fixture_video(dir.path(), FixtureRecording{.frames = 300});
  for (std::size_t i = 0; i < 121; ++i) track.cols.pts_ms[i] += 0.49;   // all taken
  for (std::size_t i = 150; i < 271; ++i) track.cols.pts_ms[i] += 0.5;  // none taken
  const std::vector<Window> windows = {window(0, "clips/01.mp4"), window(150, "clips/02.mp4")};
  auto counters = cut_clips(dir.path(), track, windows);
  ASSERT_TRUE(counters) << counters.error();
  EXPECT_EQ(*counters, (std::vector<std::uint64_t>{121, 0}));
  EXPECT_FALSE(fs::exists(dir.path() / "clips/02.mp4"));
}

TEST(CutClips, ARecordingWithoutVideoFailsBeforeAnyClip) {
  vz::test::TempDir dir;
  const Track track = test::steady_track(200);
  const std::vector<Window> windows = {window(0, "clips/01.mp4")};
  auto missing = cut_clips(dir.path(), track, windows);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with((dir.path() / "raw.mp4").string() + ": ")) << missing.error();

  auto run = core::run_capture({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono",
                                "-t", "0.2", "-c:a", "aac", (dir.path() / "raw.mp4").string()});
  ASSERT_TRUE(run && run->status.success());
  auto no_video = cut_clips(dir.path(), track, windows);
  ASSERT_FALSE(no_video);
  EXPECT_EQ(no_video.error(), (dir.path() / "raw.mp4").string() + ": no video");
  EXPECT_FALSE(fs::exists(dir.path() / "clips/01.mp4"));
}

TEST(ClipFps, RoundsTheWindowsRate) {
  std::vector<double> thirty;
  for (int k = 0; k < 121; ++k) thirty.push_back(k * 4000.0 / 120);
  EXPECT_EQ(clip_fps(thirty), 30u);
  EXPECT_EQ(clip_fps(std::vector<double>{5}), 30u);
  EXPECT_EQ(clip_fps(std::vector<double>{}), 30u);
  EXPECT_EQ(clip_fps(std::vector<double>{0, 40}), 25u);
  EXPECT_EQ(clip_fps(std::vector<double>{0, 1500}), 1u);  // 0.67 rounds to 1
  EXPECT_EQ(clip_fps(std::vector<double>{0, 5000}), 1u);  // 0.2: at least 1
  EXPECT_EQ(clip_fps(std::vector<double>{3, 3}), 30u);    // no span
}

TEST(ClipTrack, TakesTheWindowsRowsWithTimesFromZero) {
  Track track = test::steady_track(500);
  for (std::size_t i = 0; i < 500; ++i) track.cols.pts_ms[i] = 1000.04 + i * 33.366;
  track.cols.yaw[350] = 12.5;
  track.place =
      PlaceBlock{"dinov2s-bg-1", 384, {PlaceSample{7, std::vector<float>(384, 0.5f), std::nullopt, std::nullopt}}};
  auto clip = clip_track(track, 300);
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->n, 121u);
  EXPECT_EQ(clip->cols.pts_ms.size(), 121u);
  EXPECT_EQ(clip->cols.pts_ms[0], 0.0);
  EXPECT_EQ(clip->cols.pts_ms[1], 33.4);
  EXPECT_EQ(clip->cols.pts_ms[120], round_to(120 * 33.366, 1));
  EXPECT_EQ(clip->cols.yaw[50], 12.5);
  EXPECT_EQ(clip->cols.face_h, std::vector<double>(track.cols.face_h.begin() + 300, track.cols.face_h.begin() + 421));
  EXPECT_TRUE(clip->cols.hand.empty());
  EXPECT_EQ(clip->place, track.place);
  EXPECT_EQ(clip->w, track.w);

  track.cols.hand.assign(500, std::nullopt);
  track.cols.hand[300] = 2;
  clip = clip_track(track, 300);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->cols.hand.size(), 121u);
  EXPECT_EQ(clip->cols.hand[0], 2);

  EXPECT_FALSE(clip_track(track, 380));
  EXPECT_TRUE(clip_track(track, 379));
  track.cols.motion.resize(400);  // a column shorter than the rest is never read past its end
  EXPECT_FALSE(clip_track(track, 300));
}

TEST(ClipTrack, IsSavedBesideItsClip) {
  vz::test::TempDir dir;
  const Track track = test::steady_track(200);
  EXPECT_EQ(clip_track_path("clips/03.mp4"), fs::path("clips/03.track.json"));
  ASSERT_TRUE(save_clip_track(track, 10, dir.path() / "clips/03.mp4"));
  auto loaded = Track::load(dir.path() / "clips/03.track.json");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, *clip_track(track, 10));
  EXPECT_FALSE(save_clip_track(track, 100, dir.path() / "clips/04.mp4"));
  EXPECT_FALSE(fs::exists(dir.path() / "clips/04.track.json"));
}

}  // namespace
}  // namespace vz::collect
