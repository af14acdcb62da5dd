// A backend over a generated 720p video: the engine runs at the file's pace or, on a busy machine,
// slower, never faster; the preview gets
// frames at its width, the frame statistics see every tracked frame and the black second, the
// effects switch changes the preview, and the file restarts with continuing frame numbers.
#include <gtest/gtest.h>

#include <algorithm>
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

constexpr int kBrightSeconds = 8;
constexpr int kFrames = (kBrightSeconds + 1) * 30;

// Pixels the fake renderer painted (it fills the landmarks' box with magenta).
std::size_t painted_pixels(const engine::PreviewFrame& frame) {
  std::size_t n = 0;
  const auto& p = *frame.pixels;
  for (std::size_t i = 0; i + 3 < p.size(); i += 4) n += p[i] == 255 && p[i + 1] == 0 && p[i + 2] == 255;
  return n;
}

// Polls a condition while the engine's threads run; fails after `limit`.
template <class F>
bool eventually(F condition, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(EndToEnd, VideoFileThroughTheWholeEngine) {
  vz::test::TempDir dir;
  const fs::path video = dir.path() / "bright_then_black.mkv";
  const std::string bright = "color=c=0xB4B4B4:s=1280x720:r=30:d=" + std::to_string(kBrightSeconds);
  auto made = core::run_capture({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 bright + "[a];color=c=black:s=1280x720:r=30:d=1[b];[a][b]concat=n=2:v=1:a=0[out0]",
                                 "-c:v", "ffv1", video.string()});
  ASSERT_TRUE(made) << made.error().detail;
  ASSERT_TRUE(made->status.success()) << made->err;

  // What the sinks write to outlives the backend, whose threads call them until it is destroyed.
  std::mutex lock;
  std::vector<engine::PreviewFrame> previews;
  std::vector<engine::FrameReport> reports;
  engine::FrameStats stats;
  std::atomic<bool> saw_lost = false;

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
    stats.record(report);
    if (stats.face_lost.load()) saw_lost = true;
    std::lock_guard guard(lock);
    reports.push_back(report);
  });
  backend.set_look_params({{"makeup.blush.amount", 50}});  // a graph key: the fake renderer draws
  backend.set_window_open(true);
  backend.set_enabled(true);
  backend.start_engine_if_stopped();
  auto running = backend.engine();
  ASSERT_TRUE(running) << running.error();
  const std::shared_ptr<engine::Engine> engine = *running;
  auto now_ms = [&] { return engine::ms_between(engine->started, std::chrono::steady_clock::now()); };
  auto previews_after = [&](double t_ms) {
    std::lock_guard guard(lock);
    return std::count_if(previews.begin(), previews.end(), [&](const auto& p) { return p.t_ms > t_ms; });
  };

  // Effects on: the renderer draws into the frames the preview gets.
  ASSERT_TRUE(eventually([&] { return previews_after(1000) >= 30; }));
  {
    std::lock_guard guard(lock);
    EXPECT_TRUE(std::any_of(previews.begin(), previews.end(), [](const auto& p) { return painted_pixels(p) > 0; }));
  }
  // Effects off: frames captured from now on reach the preview untouched.
  backend.set_enabled(false);
  const double off_at = now_ms();
  ASSERT_TRUE(eventually([&] { return previews_after(off_at) >= 15; }));
  {
    // Captured and delivered while off: neither tracked nor drawn on.
    std::lock_guard guard(lock);
    for (const auto& p : previews) {
      if (p.t_ms > off_at) EXPECT_EQ(painted_pixels(p), 0u) << "at " << p.t_ms << " ms";
    }
  }
  backend.set_enabled(true);
  const double on_again_at = now_ms();

  // Six seconds and enough frames: on a busy machine the engine runs below the file's rate.
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard guard(lock);
        return now_ms() >= 6000 && previews.size() > 100 && reports.size() > 100;
      },
      60s));
  engine::EngineHealth health = backend.health();
  EXPECT_EQ(health.camera_status.kind, engine::CameraStatus::Kind::kRunning);
  // The file's rate is the most; how near the engine comes to it is the pipeline benchmark's
  // measure (a busy machine here runs it at a third of it).
  EXPECT_GT(health.fps, 0.0f);
  EXPECT_LE(health.fps, 33.0f) << "faster than the file";
  std::vector<std::string> names;
  for (const auto& stage : health.stages) names.push_back(stage.name);
  // The nine base rows always, the optional ones where they ran, in one fixed order.
  const std::vector<std::string> order = {"track", "wait",       "cut",    "student", "blend", "occluder", "look cut",
                                          "look",  "look blend", "editor", "out",     "vcam",  "camera"};
  const std::vector<std::string> optional = {"occluder", "look cut", "look", "look blend"};
  std::vector<std::string> expected;
  for (const std::string& name : order) {
    const bool is_optional = std::find(optional.begin(), optional.end(), name) != optional.end();
    if (!is_optional || std::find(names.begin(), names.end(), name) != names.end()) expected.push_back(name);
  }
  EXPECT_EQ(names, expected);
  EXPECT_FALSE(health.vcam_connected);

  // The black second raises face_lost; the file then starts over with frame numbers going on.
  EXPECT_TRUE(eventually([&] { return saw_lost.load(); })) << "no face for more than 500 ms";
  ASSERT_TRUE(eventually([&] {
    auto window = engine->timing_window.lock();  // held for the whole loop
    for (const auto& [at, times] : **window) {
      if (times.number > static_cast<uint64_t>(kFrames)) return true;
    }
    return false;
  })) << "the restarted file's numbers continue after the last one";
  {
    std::vector<uint64_t> numbers;
    auto window = engine->timing_window.lock();  // held for the whole loop
    for (const auto& [at, times] : **window) numbers.push_back(times.number);
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()) << "no number twice";
  }

  std::lock_guard guard(lock);
  ASSERT_GT(previews.size(), 100u);
  for (std::size_t i = 0; i < previews.size(); ++i) {
    ASSERT_EQ(previews[i].width, 640u);
    ASSERT_EQ(previews[i].height, 360u);
    if (i > 0) {
      ASSERT_GT(previews[i].t_ms, previews[i - 1].t_ms);
    }
  }
  // One report per tracked frame: each frame that reached the preview while the effects were on
  // was tracked and reported exactly once (same capture time), and no frame twice.
  ASSERT_GT(reports.size(), 100u);
  std::vector<double> times;
  for (const auto& r : reports) times.push_back(r.t_ms);
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  EXPECT_EQ(std::adjacent_find(times.begin(), times.end()), times.end()) << "a frame reported twice";
  std::size_t checked = 0;
  for (const auto& p : previews) {
    if (p.t_ms > off_at - 500 && p.t_ms < on_again_at + 500) continue;  // around the switches: maybe not tracked
    ++checked;
    EXPECT_TRUE(std::binary_search(times.begin(), times.end(), p.t_ms)) << "no report for the frame at " << p.t_ms;
  }
  EXPECT_GT(checked, 100u);
  EXPECT_LE(reports.size(), static_cast<std::size_t>(now_ms() / 1000 * 30 + 30)) << "at most one per frame";
}

}  // namespace
}  // namespace vz::backend
