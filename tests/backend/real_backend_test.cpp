// The engine slot, the configuration that reaches every new engine, and the engine start.
#include "vz/backend/real_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "backend_fixture.h"
#include "engine_fixtures.h"
#include "vz/core/fluent.h"
#include "vz/test/temp_dir.h"

namespace vz::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(BackendFixture, SettingsMadeBeforeTheStartReachTheEngine) {
  auto backend = make();
  EXPECT_EQ(backend->engine().error(), kNotStartedText);
  backend->set_enabled(true);
  backend->set_look_params({{"hair.hairline.amount", 50}});
  backend->set_call_quality(720);
  backend->set_preview_sink(0, [](engine::PreviewFrame) {});
  backend->start_engine_if_stopped();
  auto running = backend->engine();
  ASSERT_TRUE(running) << running.error();
  EXPECT_TRUE((*running)->enabled.load());
  EXPECT_EQ((*running)->hairline_amount.load(), 0.5f);
  EXPECT_EQ((*running)->call_quality->load(), 720u);
  EXPECT_EQ((*(*running)->preview.lock())->width_limit, 1u);
  EXPECT_EQ(announced, (std::vector<std::string>{"Cam A"}));
  // And settings after the start go straight in.
  backend->set_enabled(false);
  EXPECT_FALSE((*running)->enabled.load());
  EXPECT_EQ(backend->unit_factor(), 1.0f);
  EXPECT_FALSE(backend->wants_shape_model());
}

TEST_F(BackendFixture, ConcurrentStartsStartOneEngine) {
  auto backend = make();
  std::shared_ptr<engine::Engine> first, second;
  std::thread a([&] {
    backend->start_engine_if_stopped();
    first = *backend->engine();
  });
  std::thread b([&] {
    backend->start_engine_if_stopped();
    second = *backend->engine();
  });
  a.join();
  b.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ((*first->threads.lock())->size(), 2u) << "one camera thread and one preview thread";
}

TEST_F(BackendFixture, MissingHeadModelFailsAndALaterStartReplacesTheText) {
  fs::remove(models() / "head_n.onnx");
  auto backend = make();
  backend->start_engine_if_stopped();
  auto failed = backend->engine();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error(), kNotStartedText);
  EXPECT_EQ(backend->health().camera_status, engine::CameraStatus::failed(failed.error()));
  EXPECT_TRUE(backend->health().stages.empty());
  backend->start_engine_if_stopped();  // a failed slot is left alone
  EXPECT_EQ(backend->engine().error(), failed.error());

  fs::remove(models() / "face_detector.onnx");
  fs::copy_file(engine::test::kModels / "head_n.onnx", models() / "head_n.onnx");
  backend->start_engine();
  auto again = backend->engine();
  ASSERT_FALSE(again);
  EXPECT_NE(again.error(), failed.error()) << "the new failure replaces the old text";
}

TEST_F(BackendFixture, TheChosenCameraIsNamedToTheRecorderOnce) {
  struct Case {
    std::optional<std::string> camera;
    std::string name;
  };
  const Case cases[] = {{"b", "Cam B"}, {"a", "Cam A"}, {std::nullopt, "Cam A"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera.value_or("none"));
    announced.clear();
    auto backend = make(c.camera);
    backend->start_engine_if_stopped();
    ASSERT_TRUE(backend->engine());
    backend->start_engine_if_stopped();
    EXPECT_EQ(announced, (std::vector<std::string>{c.name}));
  }
}

// The recorder as the engine sees it: a recording flag and the events it was sent.
struct RecordingFake {
  std::atomic<bool> recording = true;
  std::mutex lock;
  std::vector<std::pair<int32_t, double>> events;

  RecorderLink link() {
    return {[this] { return recording.load(std::memory_order_acquire); },
            [this](int32_t bits, double t_ms) {
              std::lock_guard guard(lock);
              events.emplace_back(bits, t_ms);
            }};
  }
  std::vector<std::pair<int32_t, double>> taken() {
    std::lock_guard guard(lock);
    return events;
  }
};

// A bright clip shows the stand-in models a face in every frame; while the recorder records, the
// occluder reports the covered regions at most every 333 ms of frame time.
TEST_F(BackendFixture, OccluderReportsReachTheRecorderAThirdOfASecondApart) {
  fs::copy_file(engine::test::kModels / "selfie_multiclass.onnx", models() / "selfie_multiclass.onnx");
  const fs::path file = dir.path() / "bright.mkv";
  ASSERT_EQ(engine::test::make_video(file, "color=c=0xB4B4B4:s=128x96:r=30", 60), "");
  RecordingFake recorder;  // outlives the backend, whose threads call it
  BackendSetup setup;
  setup.models_dir = models();
  setup.cache_dir = dir.path() / "cache";
  setup.camera = "file:" + file.string();
  setup.capture_backend = capture;
  setup.neighbours = fakes.make();
  setup.occluder_events = recorder.link();
  auto backend = std::make_unique<RealBackend>(std::move(setup));
  backend->set_enabled(true);
  backend->set_window_open(true);
  backend->start_engine_if_stopped();
  ASSERT_TRUE(backend->engine());
  for (int i = 0; i < 4000 && recorder.taken().size() < 4; ++i) std::this_thread::sleep_for(5ms);
  recorder.recording = false;
  const auto events = recorder.taken();
  ASSERT_GE(events.size(), 4u) << "no region reports reached the recorder";
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_GE(events[i].second - events[i - 1].second, 333.0) << "reports " << i - 1 << " and " << i;
  }
}

TEST_F(BackendFixture, EyeModelFallsBackToTheStockOne) {
  {
    auto backend = make();
    ::testing::internal::CaptureStderr();
    backend->start_engine_if_stopped();
    backend->refresh_eye_model();  // as the call tick asks again
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(backend->engine());
    EXPECT_FALSE((*backend->engine())->eye_model.lock().value()->has_value()) << "no stock model: none";
    EXPECT_EQ(log.find("eye model"), std::string::npos) << "no stock model is no error:\n" << log;
  }
  fs::copy_file(engine::test::kModels / "eye_t_flow.onnx", models() / "eye_contact.onnx");
  auto backend = make();
  backend->start_engine_if_stopped();
  ASSERT_TRUE(backend->engine());
  EXPECT_TRUE((*backend->engine())->eye_model.lock().value()->has_value());
}

TEST_F(BackendFixture, FileCameraIsNotAnnouncedButRuns) {
  const fs::path file = dir.path() / "clip.mkv";
  ASSERT_EQ(engine::test::make_video(file, "testsrc2=size=64x48:rate=30", 30), "");
  auto backend = make("file:" + file.string());
  backend->set_window_open(true);
  backend->start_engine_if_stopped();
  // The file is never named to the recorder; the first real camera is, as for no choice.
  EXPECT_EQ(announced, (std::vector<std::string>{"Cam A"}));
  auto running = backend->engine();
  ASSERT_TRUE(running);
  for (int i = 0; i < 2000 && (*(*running)->timing_window.lock())->empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE((*(*running)->timing_window.lock())->empty()) << "frames from the file went through";
  EXPECT_EQ(backend->health().camera_status.kind, engine::CameraStatus::Kind::kRunning);
}

// The product's backend catalogue of one language, English behind it.
std::shared_ptr<const core::Catalog> backend_catalog(const std::string& lang) {
  std::vector<std::shared_ptr<const core::FluentBundle>> chain;
  for (const std::string& tag : {lang, std::string("en")}) {
    if (!chain.empty() && tag == lang) continue;
    std::ifstream file(fs::path(VZ_LOCALES_DIR) / tag / "backend.ftl");
    std::stringstream text;
    text << file.rdbuf();
    auto bundle = std::make_shared<core::FluentBundle>(tag);
    EXPECT_TRUE(bundle->add_resource(core::FluentResource::parse(text.str())).empty());
    chain.push_back(std::move(bundle));
  }
  return std::make_shared<const core::Catalog>(std::move(chain));
}

TEST(HealthTexts, TheTwoCameraTextsComeInTheUsersLanguage) {
  struct Case {
    std::string lang, in, out;
  };
  const Case cases[] = {{"en", "the camera sends no frames", "the camera sends no frames"},
                        {"en", "can't add the video output", "can't add the video output"},
                        {"en", "the hair stage panicked: x", "the hair stage panicked: x"},
                        {"ja", "the camera sends no frames", "カメラからフレームが届きません"},
                        {"ja", "can't add the video output", "ビデオ出力を追加できません"},
                        {"ja", "the hair stage panicked: x", "the hair stage panicked: x"},
                        {"ja", "empty video", "empty video"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang + ": " + c.in);
    core::set_catalog(backend_catalog(c.lang));
    engine::EngineHealth health;
    health.camera_status = engine::CameraStatus::failed(c.in);
    EXPECT_EQ(with_user_texts(health).camera_status.message, c.out);
    health.camera_status = {engine::CameraStatus::Kind::kRunning, c.in};
    EXPECT_EQ(with_user_texts(health).camera_status.message, c.in) << "only failures are shown as texts";
  }
  core::set_catalog(nullptr);
}

}  // namespace
}  // namespace vz::backend

namespace vz::backend {
namespace {

TEST_F(BackendFixture, StubsNeverReportSuccess) {
  std::unique_ptr<Backend> backend = make();
  EXPECT_EQ(backend->sign_in("a@b.c", "1234").error(), kNotAvailableText);
  EXPECT_EQ(backend->eye_take_begin().error(), kNotAvailableText);
  EXPECT_EQ(backend->select_camera(std::string("b")).error(), kNotStartedText);
  EXPECT_FALSE(backend->signed_in());
  EXPECT_FALSE(backend->has_onboard_recordings());
  EXPECT_EQ(backend->mic_permission(), MicPermission::kGranted) << "Linux asks no permission for the microphone";
  EXPECT_EQ(NeutralBackend().mic_permission(), MicPermission::kUndetermined);
  EXPECT_FALSE(backend->place_none());
  EXPECT_EQ(backend->cameras().size(), 2u);
}

}  // namespace
}  // namespace vz::backend
