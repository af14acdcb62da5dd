// The product's road with the shipped models: a RealBackend over the build tree's models folder (the
// converted face models and the stand-ins shipped beside them), the product's neighbours (the face
// graph drawing on lavapipe) and the astronaut video as the camera. The face is tracked through the
// video; previews with the look on and off go to VZ_REAL_FACE_PICTURES (or the test's own folder).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "astronaut_video.h"
#include "fakes/fake_capture.h"
#include "vz/backend/real_backend.h"
#include "vz/test/temp_dir.h"
#include "vz/test_graph/gpu_env.h"
#include "vz/test_graph/png.h"

namespace vz::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RealFaceProduct, TheShippedModelsTrackTheVideoAndTheLookIsDrawnOnIt) {
  test_graph::pin_lavapipe();
  vz::test::TempDir dir;
  const fs::path video = dir.path() / "astronaut.mp4";
  ASSERT_EQ(engine::test::make_astronaut_video(video), "");
  const char* pictures_env = std::getenv("VZ_REAL_FACE_PICTURES");
  const fs::path pictures = pictures_env ? fs::path(pictures_env) : dir.path() / "pictures";

  std::mutex lock;
  std::vector<engine::PreviewFrame> previews;
  int reports = 0, faces = 0;

  BackendSetup setup;
  setup.models_dir = VZ_PRODUCT_MODELS_DIR;
  setup.cache_dir = dir.path() / "cache";
  setup.camera = "file:" + video.string();
  setup.capture_backend = std::make_shared<engine::test::FakeCaptureBackend>();
  RealBackend backend(std::move(setup));
  backend.set_preview_sink(640, [&](engine::PreviewFrame frame) {
    std::lock_guard guard(lock);
    previews.push_back(std::move(frame));
  });
  backend.set_frame_sink([&](const engine::FrameReport& report) {
    std::lock_guard guard(lock);
    ++reports;
    faces += report.face_present;
  });
  backend.set_look_params({{"makeup.lips.shade", "red"}, {"makeup.lips.amount", 100}, {"face.eyes.size", 60}});
  backend.set_window_open(true);
  backend.set_enabled(true);
  backend.start_engine_if_stopped();
  auto running = backend.engine();
  ASSERT_TRUE(running) << running.error();

  // The look on (after the renderer is up), off (the "before" picture), and on again.
  auto previews_after = [&](size_t count, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    size_t start;
    {
      std::lock_guard guard(lock);
      start = previews.size();
    }
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard guard(lock);
        if (previews.size() >= start + count) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  auto keep = [&](const char* name) {
    std::lock_guard guard(lock);
    const engine::PreviewFrame& p = previews.back();
    test_graph::write_png(pictures / name, *p.pixels, p.width, p.height);
  };
  // The look's renderer is built on a thread of its own; the frames before it come without the look.
  auto look_built = [&] { return (*(*running)->renderer.lock().value())->built(); };
  const auto build_end = std::chrono::steady_clock::now() + 60s;
  while (!look_built() && std::chrono::steady_clock::now() < build_end) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(look_built()) << "the look's renderer wasn't built within 60 s";
  ASSERT_TRUE(previews_after(30, 60s));
  keep("product_look_on.png");
  backend.set_enabled(false);
  ASSERT_TRUE(previews_after(15, 30s));
  keep("product_look_off.png");
  backend.set_enabled(true);
  ASSERT_TRUE(previews_after(15, 30s));
  keep("product_look_on_again.png");

  // Each shown frame is reported, so there are at least as many reports as the 60 previews waited
  // for (more when frames were in flight); the report of the last one may still be on its way from
  // the engine's thread. Every frame but the black ones holds the face; effects off skips tracking
  // for a while, so most reports, not all, see it.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard guard(lock);
      if (reports >= 60) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::lock_guard guard(lock);
  EXPECT_GE(reports, 60);
  EXPECT_GT(faces, reports * 2 / 3) << faces << " of " << reports << " frames with a face";
}

}  // namespace
}  // namespace vz::backend
