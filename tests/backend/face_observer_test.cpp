// The engine's face hook: the face box into the recorder's record, the open eye take, the latest
// landmarks and the frame report, in that order.
#include "vz/backend/face_observer.h"

#include <gtest/gtest.h>

#include "engine_fixtures.h"
#include "vz/backend/eye_takes.h"
#include "vz/core/channel.h"
#include "vz/engine/slot.h"
#include "vz/test/temp_dir.h"

namespace vz::backend {
namespace {

TEST(AveragedBox, CountsBelowOneCountOneAndValuesAreClamped) {
  struct Case {
    std::array<float, 4> sums;
    float count;
    std::array<float, 4> box;
  };
  const Case cases[] = {
      {{0.2f, 0.4f, 0.6f, 0.8f}, 2, {0.1f, 0.2f, 0.3f, 0.4f}},
      {{0.2f, 0.4f, 0.6f, 0.8f}, 0, {0.2f, 0.4f, 0.6f, 0.8f}},
      {{-1, 0.5f, 3, 0.5f}, 0.5f, {0, 0.5f, 1, 0.5f}},
  };
  for (const Case& c : cases) EXPECT_EQ(averaged_box(c.sums, c.count), c.box);
}

struct FaceObserverTest : ::testing::Test {
  vz::test::TempDir dir;
  std::optional<core::ChannelReceiver<collect::RecorderMsg>> commands;
  std::optional<core::ChannelReceiver<collect::AudioMsg>> audio;
  std::shared_ptr<collect::Recorder> recorder;
  std::shared_ptr<EyeTakes> takes =
      std::make_shared<EyeTakes>(dir.path() / "eyes", dir.path(), [](const EyeTrainingRun&) {});
  std::shared_ptr<core::Poisonable<std::optional<LatestFace>>> latest =
      std::make_shared<core::Poisonable<std::optional<LatestFace>>>();
  std::vector<engine::FrameReport> reports;
  std::vector<std::string> seen_at_report;
  engine::FaceLandmarks face = engine::test::canonical_landmarks(32, 24, 30);

  void SetUp() override {
    auto [command_tx, command_rx] = core::channel<collect::RecorderMsg>(collect::kCommandChannelCapacity);
    auto [audio_tx, audio_rx] = core::channel<collect::AudioMsg>(collect::kAudioChannelCapacity);
    commands.emplace(std::move(command_rx));
    audio.emplace(std::move(audio_rx));
    recorder = collect::Recorder::over_channels(std::move(command_tx), std::move(audio_tx));
  }
  FaceObserver observer() {
    auto sink = std::make_shared<const FrameSink>([this](const engine::FrameReport& report) {
      // What the earlier duties left by the time the report goes out.
      std::string seen;
      {
        std::lock_guard lock(recorder->shared().face_mutex);
        if (recorder->shared().face) seen += "box ";
      }
      if (*engine::must(latest->lock())) seen += "landmarks ";
      seen_at_report.push_back(seen);
      reports.push_back(report);
    });
    return make_face_observer({recorder, takes, latest, sink});
  }
  engine::CoachSample sample(double t, bool with_face) {
    engine::CoachSample s;
    s.t_ms = t;
    s.frame_width = 64;
    s.frame_height = 48;
    if (with_face) {
      s.landmarks = &face;
      s.head_box = std::array<float, 4>{16, 12, 48, 60};
      s.pose = engine::HeadPose{10, -5, 2};
      s.face_luma = 0.4f;
      s.face_height = 0.5f;
      s.face_centre = {0.25f, 0.75f};
    }
    s.edge_luma = 0.3f;
    return s;
  }
};

TEST_F(FaceObserverTest, EachResultReachesEveryDutyInOrder) {
  ASSERT_TRUE(takes->begin());
  std::vector<uint8_t> pixels(64 * 48 * 4, 100);
  takes->on_video_frame(pixels, 1000, 64, 48);  // starts the take's clock at 1000
  FaceObserver observe = observer();

  observe(sample(1000, false));
  EXPECT_EQ(seen_at_report.back(), "");  // no box, no landmarks yet
  EXPECT_FALSE(reports.back().face_present);
  EXPECT_EQ(reports.back().bg, 0.3f);
  EXPECT_EQ(reports.back().luma, 0.0f);  // absent values as 0

  observe(sample(1033, true));
  EXPECT_EQ(seen_at_report.back(), "box landmarks ");
  const engine::FrameReport& r = reports.back();
  EXPECT_TRUE(r.face_present);
  EXPECT_EQ(r.yaw, 10);
  EXPECT_EQ(r.pitch, -5);
  EXPECT_EQ(r.luma, 0.4f);
  EXPECT_EQ(r.size, 0.5f);
  EXPECT_EQ(r.cy, 0.75f);
  {
    std::lock_guard lock(recorder->shared().face_mutex);
    EXPECT_EQ(recorder->shared().face->box, (std::array<float, 4>{0.25f, 0.25f, 0.75f, 1.0f}));
  }
  const auto at = (*engine::must(latest->lock()))->at;
  observe(sample(1066, false));  // without landmarks the latest ones stay
  EXPECT_EQ((*engine::must(latest->lock()))->at, at);
  EXPECT_EQ((*engine::must(latest->lock()))->points.size(), 478u);
  EXPECT_EQ(reports.size(), 3u);

  // The take holds the three results; only the second one with landmarks.
  takes->on_video_frame(pixels, 1033, 64, 48);
  takes->on_video_frame(pixels, 1066, 64, 48);
  auto summary = takes->end();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->frames, 3u);
  auto record = engine::read_take_file(dir.path() / "eyes" / "take.tmp.json");
  ASSERT_TRUE(record) << record.error();
  EXPECT_FALSE(record->frames[0].landmarks);
  EXPECT_TRUE(record->frames[1].landmarks);
}

}  // namespace
}  // namespace vz::backend
