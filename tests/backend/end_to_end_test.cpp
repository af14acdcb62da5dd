// A backend over a generated 720p video: the engine runs at the file's pace, the preview gets
// frames at its width, the frame statistics see every tracked frame and the black second.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "engine_fixtures.h"
#include "fakes/fake_capture.h"
#include "fakes/fake_neighbours.h"
#include "vz/backend/real_backend.h"
#include "vz/core/process.h"
#include "vz/test/temp_dir.h"

namespace vz::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(EndToEnd, VideoFileThroughTheWholeEngine) {
  vz::test::TempDir dir;
  const fs::path video = dir.path() / "bright_then_black.mkv";
  auto made = core::run_capture(
      {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
       "testsrc2=s=1280x720:r=30:d=7[a];color=c=black:s=1280x720:r=30:d=2[b];[a][b]concat=n=2:v=1:a=0[out0]",
       "-c:v", "ffv1", video.string()});
  ASSERT_TRUE(made) << made.error().detail;
  ASSERT_TRUE(made->status.success()) << made->err;

  // What the sinks write to outlives the backend, whose threads call them until it is destroyed.
  std::mutex lock;
  std::vector<engine::PreviewFrame> previews;
  engine::FrameStats stats;
  std::atomic<int> reports = 0;

  engine::test::FakeNeighbours fakes;
  BackendSetup setup;
  setup.models_dir = engine::test::kModels;
  setup.cache_dir = dir.path() / "cache";
  setup.camera = "file:" + video.string();
  setup.capture_backend = std::make_shared<engine::test::FakeCaptureBackend>();
  setup.neighbours = fakes.make();
  RealBackend backend(std::move(setup));

  backend.set_preview_sink(640, [&](engine::PreviewFrame frame) {
    std::lock_guard guard(lock);
    previews.push_back(std::move(frame));
  });
  backend.set_frame_sink([&](const engine::FrameReport& report) {
    ++reports;
    stats.record(report);
  });
  backend.set_window_open(true);
  backend.set_enabled(true);
  backend.start_engine_if_stopped();
  ASSERT_TRUE(backend.engine()) << backend.engine().error();

  std::this_thread::sleep_for(6s);  // the file plays in real time
  engine::EngineHealth health = backend.health();
  EXPECT_EQ(health.camera_status.kind, engine::CameraStatus::Kind::kRunning);
  EXPECT_NEAR(health.fps, 30.0f, 3.0f);
  std::vector<std::string> names;
  for (const auto& stage : health.stages) names.push_back(stage.name);
  ASSERT_GE(names.size(), 9u);
  EXPECT_EQ(names.front(), "track");
  EXPECT_EQ(names.back(), "camera");
  EXPECT_FALSE(health.vcam_connected);
  {
    std::lock_guard guard(lock);
    ASSERT_GT(previews.size(), 30u);
    for (std::size_t i = 0; i < previews.size(); ++i) {
      ASSERT_EQ(previews[i].width, 640u);
      ASSERT_EQ(previews[i].height, 360u);
      if (i > 0) {
        ASSERT_GT(previews[i].t_ms, previews[i - 1].t_ms);
      }
    }
  }
  EXPECT_GT(reports.load(), 100);
  std::this_thread::sleep_for(3s);  // into the black part
  EXPECT_TRUE(stats.face_lost.load());
}

}  // namespace
}  // namespace vz::backend
