// The camera thread over video files and the fake capture backend, with fake students, renderer
// and virtual camera.
#include "vz/engine/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>

#include "engine_fixtures.h"
#include "fakes/fake_capture.h"
#include "fakes/fake_neighbours.h"
#include "vz/test/temp_dir.h"

namespace vz::engine {
namespace {

using namespace std::chrono_literals;

struct RunFixture : ::testing::Test {
  test::FakeNeighbours fakes;
  std::shared_ptr<test::FakeCaptureBackend> backend = std::make_shared<test::FakeCaptureBackend>();
  vz::test::TempDir dir;
  std::optional<RunContext> context;
  std::jthread thread;
  std::jthread preview_thread;
  std::mutex lock;  // the preview sink's record outlives the threads that call it
  std::vector<PreviewFrame> previews;
  std::chrono::milliseconds retry = 20ms;
  StageSpawner spawn_stage;  // empty: the engine's own
  std::chrono::milliseconds probe = EngineWaits{}.probe;

  void start(std::optional<std::string> camera, bool preview_on) {
    EngineConfig config;
    config.models_dir = test::kModels;
    config.camera = std::move(camera);
    EngineWaits waits;
    waits.permission = 10ms;
    waits.first_frame = 500ms;
    waits.stall = 50ms;
    waits.retry = retry;
    waits.paused = 10ms;
    waits.vcam_retry = 30ms;
    waits.vcam_reconnect = 20ms;
    waits.poll = 20ms;
    waits.poll_unsure = 10ms;
    waits.poll_answer = 200ms;
    waits.probe = probe;
    auto engine = std::make_shared<Engine>(config, fakes.make(), backend, waits);
    auto tracker = load_face_models(test::kModels);
    ASSERT_TRUE(tracker) << tracker.error().message;
    auto head = HeadDetector::load(test::kModels / "head_n.onnx");
    ASSERT_TRUE(head) << head.error().message;
    context.emplace(RunContext{engine, std::move(*tracker), std::move(*head), {}, spawn_stage});
    *engine->renderer.lock().value() = LookRenderer(engine->neighbours);
    engine->set_flag(preview_on);
    thread = std::jthread([this](std::stop_token stop) { camera_thread(*context, stop); });
    preview_thread = std::jthread([engine](std::stop_token stop) { frame_out(engine, stop); });
  }
  Engine& engine() { return *context->engine; }
  // The camera thread ends at a pass boundary: first let the run end (nobody needs frames).
  void TearDown() override {
    if (thread.joinable()) {
      fakes.vcam_poll_answer = 0;
      fakes.vcam_device_in_use = false;
      engine().set_flag(false);
      thread.request_stop();
      thread.join();
      preview_thread.request_stop();
      preview_thread.join();
    }
  }

  // Polls a condition (the threads under test run on their own); fails after 20 s.
  template <class F>
  bool eventually(F condition) {
    for (int i = 0; i < 4000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  CameraStatus status() { return (*engine().status.lock())->camera_status; }
  std::vector<uint64_t> numbers() {
    std::vector<uint64_t> out;
    auto window = engine().timing_window.lock();  // held for the whole loop
    for (const auto& [at, times] : **window) out.push_back(times.number);
    return out;
  }
};

TEST_F(RunFixture, NeverOpensWhilePaused) {
  backend->device_list = {{"cam", "Cam", false}};
  backend->default_id = "cam";
  start(std::nullopt, false);
  ASSERT_TRUE(eventually([&] { return status().kind == CameraStatus::Kind::kPaused; }));
  EXPECT_EQ(backend->opens.load(), 0);
  EXPECT_GE(fakes.vcam_lookups.load(), 1);
}

TEST_F(RunFixture, VideoRunsRestartsWithContinuingNumbersAndFeedsThePreview) {
  const auto file = dir.path() / "short.mkv";
  ASSERT_EQ(test::make_video(file, "testsrc2=size=64x48:rate=30", 3), "");
  start("file:" + file.string(), true);
  engine().set_preview_sink(32, std::make_shared<const PreviewCallback>([&](PreviewFrame f) {
                              std::lock_guard guard(lock);
                              previews.push_back(f);
                            }));
  ASSERT_TRUE(eventually([&] {
    auto n = numbers();
    return !n.empty() && n.back() >= 5;
  })) << "the file restarted and its numbers went on";
  EXPECT_EQ(status().kind, CameraStatus::Kind::kRunning);
  EXPECT_EQ(backend->opens.load(), 0) << "a file is not a camera";
  ASSERT_TRUE(eventually([&] {
    std::lock_guard guard(lock);
    return previews.size() >= 3;
  }));
  std::lock_guard guard(lock);
  for (std::size_t i = 0; i < previews.size(); ++i) {
    EXPECT_EQ(previews[i].width, 32u);
    EXPECT_EQ(previews[i].height, 24u);
    if (i > 0) {
      EXPECT_GT(previews[i].t_ms, previews[i - 1].t_ms);
    }
  }
}

TEST_F(RunFixture, CameraStallGivesTheReasonThenRetries) {
  backend->device_list = {{"cam", "Cam", false}};
  backend->default_id = "cam";
  backend->device_state.in_use_by_other = false;
  start(std::nullopt, true);
  ASSERT_TRUE(eventually([&] { return backend->opens.load() >= 1; }));
  // Only the frame of the open came: the run stalls and reports the device's state.
  ASSERT_TRUE(eventually([&] { return status() == CameraStatus::failed("the camera sends no frames"); }));
  ASSERT_TRUE(eventually([&] { return backend->opens.load() >= 2; })) << "tried again";
}

TEST_F(RunFixture, StagePanicFailsTheRunAndRetries) {
  // The head stand-in finds a head in every frame, so the hair student runs from the third
  // tracked frame on, and throws.
  const auto file = dir.path() / "panic.mkv";
  ASSERT_EQ(test::make_video(file, "testsrc2=size=64x48:rate=30", 300), "");
  fakes.student_throws = true;
  retry = 1s;  // long enough to see the failure before the next try
  start("file:" + file.string(), true);
  ASSERT_TRUE(engine().set_hair_model(std::filesystem::path("h")));
  engine().set_params({{"hair.hairline.amount", 100}});
  engine().enabled = true;
  ASSERT_TRUE(eventually([&] { return status().kind == CameraStatus::Kind::kFailed; }));
  EXPECT_EQ(status(), CameraStatus::failed("the hair stage panicked: student exploded"));
  fakes.student_throws = false;
  // After the retry wait the file opens again and the run goes on with the same student.
  ASSERT_TRUE(eventually([&] { return status().kind == CameraStatus::Kind::kRunning; }));
  ASSERT_TRUE(eventually([&] {
    auto window = engine().timing_window.lock();  // held for the whole loop
    for (const auto& [at, times] : **window) {
      if (times.hair_run_ms > 0) return true;
    }
    return false;
  })) << "the student runs in the new run";
  EXPECT_EQ(status().kind, CameraStatus::Kind::kRunning);
}

// The eye model on the product's road: tracked video frames reach it, the renderer no longer gets
// the eye-contact slider, and a model that fails on every frame only logs while the frames go on.
TEST_F(RunFixture, EyeModelRunsOnTrackedFramesAndItsFailureOnlyLogs) {
  const auto file = dir.path() / "eyes.mkv";  // bright: the stand-in detector sees a face
  ASSERT_EQ(test::make_video(file, "color=c=white:size=64x48:rate=30", 300), "");
  ::testing::internal::CaptureStderr();
  start("file:" + file.string(), true);
  engine().set_params({{"face.eyes.contact", 100}, {"light.brightness", 10}});
  engine().enabled = true;
  ASSERT_TRUE(engine().set_eye_model(test::kModels / "eye_flow_no_a.onnx"));
  engine().set_preview_sink(32, std::make_shared<const PreviewCallback>([&](PreviewFrame f) {
                              std::lock_guard guard(lock);
                              previews.push_back(f);
                            }));
  const bool rendered_without_slider = eventually([&] {
    std::lock_guard guard(*fakes.render_lock);
    return !fakes.render_calls->empty() && fakes.render_calls->back().landmarks &&
           !fakes.render_calls->back().eye_contact_key;
  });
  const bool previewed = eventually([&] {
    std::lock_guard guard(lock);
    return previews.size() >= 3;
  });
  TearDown();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(rendered_without_slider);
  EXPECT_TRUE(previewed) << "the frames still reach the preview";
  EXPECT_NE(logged.find("Vesmor: the eye model: "), std::string::npos) << logged;
}

// A renderer build that takes long holds up neither the frames nor the engine's stop: the run goes
// on without the look while the build waits, and the camera thread ends when asked.
TEST_F(RunFixture, ALongRendererBuildHoldsUpNeitherTheFramesNorTheStop) {
  test::OpenAtEnd open_at_end{fakes.renderer_door};
  fakes.renderer_door.shut();
  const auto file = dir.path() / "clip.mkv";
  ASSERT_EQ(test::make_video(file, "testsrc2=size=64x48:rate=30", 300), "");
  start("file:" + file.string(), true);
  engine().set_params({{"light.brightness", 10}});
  engine().enabled = true;
  ASSERT_TRUE(fakes.renderer_door.wait_for_arrivals(1, 20s)) << "no build started";
  auto last_number = [&] {
    const std::vector<uint64_t> n = numbers();
    return n.empty() ? uint64_t{0} : n.back();
  };
  const uint64_t at_door = last_number();
  EXPECT_TRUE(eventually([&] { return last_number() >= at_door + 10; })) << "the frames went on";
  auto stopping = std::async(std::launch::async, [&] { TearDown(); });
  const bool stopped = stopping.wait_for(20s) == std::future_status::ready;
  fakes.renderer_door.open();
  stopping.get();
  EXPECT_TRUE(stopped) << "the stop waited for the build";
}

// The first run's n-th stage thread can't be started: the stages already running are stopped,
// the run fails as a panic, and the camera is tried again after the retry wait.
TEST_F(RunFixture, StageThatCannotStartFailsTheRunAndRetries) {
  const auto file = dir.path() / "clip.mkv";
  ASSERT_EQ(test::make_video(file, "testsrc2=size=64x48:rate=30", 300), "");
  retry = 1s;  // long enough to see the failure before the next try
  for (int failing : {2, 3}) {
    SCOPED_TRACE(failing);
    TearDown();
    auto starts = std::make_shared<std::atomic<int>>(0);
    spawn_stage = [starts, failing](std::move_only_function<void(std::stop_token)> body) {
      if (++*starts == failing)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return core::start_thread(core::kEngineStackBytes, std::move(body));
    };
    start("file:" + file.string(), true);
    ASSERT_TRUE(eventually([&] { return status().kind == CameraStatus::Kind::kFailed; }));
    EXPECT_EQ(status(), CameraStatus::failed("the pipeline panicked"));
    EXPECT_TRUE(numbers().empty()) << "no frame went through the failed run";
    ASSERT_TRUE(eventually([&] { return !numbers().empty(); })) << "the next run starts all three stages";
    EXPECT_EQ(status().kind, CameraStatus::Kind::kRunning);
    EXPECT_GE(starts->load(), failing + 3);
  }
}

// How the feeder's sink opens decides whether frames reach the camera; a refusal is logged once
// although the feeder keeps asking.
TEST_F(RunFixture, FeederModes) {
  struct Case {
    test::FakeNeighbours::VcamMode mode;
    bool feeds;
    const char* logged;  // a line that comes exactly once
  };
  const Case cases[] = {{test::FakeNeighbours::VcamMode::kOk, true, nullptr},
                        {test::FakeNeighbours::VcamMode::kError, false, "vz_engine: the sink stream refused\n"},
                        {test::FakeNeighbours::VcamMode::kSilent, false, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    TearDown();
    fakes.vcam_present = true;
    fakes.vcam_mode = c.mode;
    fakes.vcam_frames = 0;
    const auto file = dir.path() / "feed.mkv";
    ASSERT_EQ(test::make_video(file, "testsrc2=size=64x48:rate=30", 30), "");
    ::testing::internal::CaptureStderr();
    start("file:" + file.string(), true);
    const bool ran = eventually([&] { return numbers().size() >= 10; });
    TearDown();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ran);
    EXPECT_EQ(fakes.vcam_frames.load() > 0, c.feeds);
    EXPECT_EQ((*engine().vcam_found.lock())->value_or(""), "Vesmor Camera");
    if (c.logged) {
      const auto first = log.find(c.logged);
      ASSERT_NE(first, std::string::npos) << log;
      EXPECT_EQ(log.find(c.logged, first + 1), std::string::npos) << log;
    }
  }
}

// The camera process starts after the engine, then ends and starts again: the running engine's
// feeder finds each one and feeds it, with no new engine run (the video's frame numbers would
// start again with one).
TEST_F(RunFixture, ACameraThatStartsOrRestartsLaterIsFedWithoutANewRun) {
  fakes.vcam_present = false;
  const auto file = dir.path() / "feed.mkv";
  ASSERT_EQ(test::make_video(file, "testsrc2=size=64x48:rate=30", 300), "");
  ::testing::internal::CaptureStderr();
  start("file:" + file.string(), true);
  const auto found = [&] { return (*engine().vcam_found.lock())->value_or(""); };
  const bool ran = eventually([&] { return numbers().size() >= 3; });
  const int frames_before = fakes.vcam_frames.load();

  fakes.vcam_present = true;
  const bool fed = eventually([&] { return fakes.vcam_frames.load() >= 3; });
  const bool found_it = eventually([&] { return found() == "Vesmor Camera"; });

  fakes.vcam_present = false;
  ++fakes.vcam_camera;
  const bool lost_it = eventually([&] { return found().empty(); });
  const int frames_gone = fakes.vcam_frames.load();
  fakes.vcam_present = true;
  const bool fed_again = eventually([&] { return fakes.vcam_frames.load() >= frames_gone + 3; });
  const bool found_again = eventually([&] { return found() == "Vesmor Camera"; });
  const std::vector<uint64_t> seen = numbers();
  const CameraStatus::Kind kind = status().kind;
  TearDown();
  const std::string log = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(ran);
  EXPECT_EQ(frames_before, 0);
  EXPECT_TRUE(fed) << "the running feeder found the camera that started later";
  EXPECT_TRUE(found_it);
  EXPECT_TRUE(lost_it) << "the health report says when the camera went away";
  EXPECT_TRUE(fed_again) << "the camera that started again is fed";
  EXPECT_TRUE(found_again);
  EXPECT_EQ(fakes.vcam_opens.load(), 2);
  EXPECT_EQ(kind, CameraStatus::Kind::kRunning);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "one run all along";
  EXPECT_NE(log.find("vz_engine: Vesmor Camera went away; the feeder waits for it\n"), std::string::npos) << log;
  EXPECT_NE(log.find("vz_engine: feeding Vesmor Camera\n"), std::string::npos) << log;
}

TEST_F(RunFixture, MissingVirtualCameraIsLoggedOnceThenLookedUpSilently) {
  fakes.vcam_present = false;
  ::testing::internal::CaptureStderr();
  start(std::nullopt, false);
  ASSERT_TRUE(eventually([&] { return fakes.vcam_lookups.load() >= 3; })) << "looked up again after the retry wait";
  TearDown();
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string line = "vz_engine: no virtual camera (Vesmor Camera); preview only\n";
  const auto first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "only the first lookup is logged:\n" << log;
  EXPECT_EQ(*engine().vcam_found.lock().value(), std::nullopt);
}

// The first lookup's "no virtual camera" is not the last word when the camera comes soon after:
// right after that lookup, before the feeder's first try, or while the engine is paused, found
// by a silent lookup, and fed once a call program reads it.
TEST_F(RunFixture, FeederSaysItFeedsACameraTheFirstLookupMissed) {
  struct Case {
    const char* name;
    bool preview_on;
    bool starts_after_lookup;  // else it starts once the engine has paused
  };
  const Case cases[] = {{"right after the lookup", true, true}, {"while paused", false, false}};
  const auto file = dir.path() / "feed.mkv";
  ASSERT_EQ(test::make_video(file, "testsrc2=size=64x48:rate=30", 300), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    fakes.vcam_present = false;
    fakes.vcam_starts_after_lookup = c.starts_after_lookup;
    fakes.vcam_frames = 0;
    fakes.vcam_lookups = 0;
    fakes.vcam_poll_answer = 1;
    ::testing::internal::CaptureStderr();
    start("file:" + file.string(), c.preview_on);
    if (!c.starts_after_lookup) {
      ASSERT_TRUE(eventually([&] { return status().kind == CameraStatus::Kind::kPaused; }));
      fakes.vcam_present = true;
      fakes.vcam_device_in_use = true;
    }
    const bool fed = eventually([&] { return fakes.vcam_frames.load() >= 3; });
    TearDown();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fed);
    const auto missing = log.find("vz_engine: no virtual camera (Vesmor Camera); preview only\n");
    ASSERT_NE(missing, std::string::npos) << log;
    const std::string feeding = "vz_engine: feeding Vesmor Camera\n";
    const auto found = log.find(feeding, missing);
    ASSERT_NE(found, std::string::npos) << log;
    EXPECT_EQ(log.find(feeding, found + 1), std::string::npos) << "said once:\n" << log;
  }
  fakes.vcam_starts_after_lookup = false;
}

TEST_F(RunFixture, VideoWithoutFramesFailsWithEmptyVideo) {
  const auto file = dir.path() / "empty.avi";  // a stream header and no frames
  ASSERT_EQ(test::make_video(file, "testsrc2=size=64x48:rate=30", 0), "");
  start("file:" + file.string(), true);
  ASSERT_TRUE(eventually([&] { return status().kind == CameraStatus::Kind::kFailed; }));
  EXPECT_EQ(status().message, "empty video");
}

TEST_F(RunFixture, HungProbeIsAFailedStatusAndIsRetried) {
  const auto file = dir.path() / "clip.mkv";
  ASSERT_EQ(test::make_video(file, "testsrc2=size=64x48:rate=30", 3), "");
  const auto tools = dir.path() / "tools";
  std::filesystem::create_directory(tools);
  vz::test::write_text(tools / "ffprobe", "#!/bin/sh\nexec sleep 600\n");
  std::filesystem::permissions(tools / "ffprobe", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", (tools.string() + ":" + old_path).c_str(), 1);
  probe = 2s;  // long enough for the real ffprobe on a busy machine
  start("file:" + file.string(), true);
  const CameraStatus hung = CameraStatus::failed("ffprobe " + file.string() + ": no answer within 2 s");
  EXPECT_TRUE(eventually([&] { return status() == hung; }));
  // The real ffprobe answers the next try.
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_TRUE(eventually([&] { return status().kind == CameraStatus::Kind::kRunning; }));
}

TEST_F(RunFixture, CameraChangeReopensTheCapture) {
  backend->device_list = {{"cam", "Cam", false}, {"other", "Other", false}};
  backend->default_id = "cam";
  backend->frames_at_open = 3;
  start(std::nullopt, true);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard guard(backend->lock);
    return backend->last_opened == "cam";
  }));
  {
    auto status = engine().status.lock().value();
    status->camera = "other";
    status->camera_changed = true;
  }
  engine().wake.notify_all();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard guard(backend->lock);
    return backend->last_opened == "other";
  })) << "the run ended and the chosen camera was opened";
}

TEST_F(RunFixture, FeederThatNeverAnswersIsReportedAsDied) {
  fakes.vcam_present = true;
  fakes.vcam_mode = test::FakeNeighbours::VcamMode::kSilent;
  const auto file = dir.path() / "feed.mkv";
  ASSERT_EQ(test::make_video(file, "testsrc2=size=64x48:rate=30", 30), "");
  ::testing::internal::CaptureStderr();
  start("file:" + file.string(), true);
  ASSERT_TRUE(eventually([&] { return numbers().size() >= 3; })) << "the preview goes on without the feeder";
  TearDown();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("vz_engine: the virtual camera thread died\n"), std::string::npos) << log;
  EXPECT_EQ(fakes.vcam_frames.load(), 0);
}

// A single "not in use" answer only makes the next poll come sooner; the answer after it decides.
TEST_F(RunFixture, OneZeroAnswerNeverStopsTheCamera) {
  fakes.vcam_present = true;
  fakes.vcam_device_in_use = true;  // in use at the start
  fakes.vcam_poll_answer = 1;
  const auto file = dir.path() / "poll.mkv";
  ASSERT_EQ(test::make_video(file, "testsrc2=size=64x48:rate=30", 300), "");
  start("file:" + file.string(), false);
  ASSERT_TRUE(eventually([&] { return status().kind == CameraStatus::Kind::kRunning; }));
  fakes.vcam_device_in_use = false;  // a run that ends from now on ends in the paused state
  const int polls_before = fakes.vcam_polls.load();
  fakes.vcam_zero_answers = 1;
  ASSERT_TRUE(eventually([&] { return fakes.vcam_polls.load() >= polls_before + 4; }))
      << "the run went on polling after the 0";
  EXPECT_EQ(fakes.vcam_zero_answers.load(), 0);
  EXPECT_EQ(status().kind, CameraStatus::Kind::kRunning);
  EXPECT_TRUE(engine().vcam_in_use.load());
}

TEST_F(RunFixture, TwoZeroAnswersStopTheCamera) {
  fakes.vcam_present = true;
  fakes.vcam_device_in_use = true;  // in use at the start
  fakes.vcam_poll_answer = 0;
  const auto file = dir.path() / "poll.mkv";
  ASSERT_EQ(test::make_video(file, "testsrc2=size=64x48:rate=30", 300), "");
  start("file:" + file.string(), false);
  ASSERT_TRUE(eventually([&] { return fakes.vcam_polls.load() >= 2; }));
  fakes.vcam_device_in_use = false;
  ASSERT_TRUE(eventually([&] { return status().kind == CameraStatus::Kind::kPaused; }))
      << "two answers of 0 end the run";
}

}  // namespace
}  // namespace vz::engine
