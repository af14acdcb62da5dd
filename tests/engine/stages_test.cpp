// The hair stage loop and the editor stage loop on scripted tracked frames with fake students and renderer.
#include "vz/engine/stages.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "engine_fixtures.h"
#include "fakes/fake_capture.h"
#include "fakes/fake_neighbours.h"

namespace vz::engine {
namespace {

using namespace std::chrono_literals;

// Asks the renderer to build for `params` until its build has ended (it runs on a thread of its
// own); false after 20 s.
bool build_ended(LookRenderer& renderer, const core::LookParams& params) {
  for (int i = 0; i < 4000; ++i) {
    renderer.prepare(params);
    if (renderer.built() || renderer.failed()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

struct StageFixture : ::testing::Test {
  test::FakeNeighbours fakes;
  std::shared_ptr<Engine> engine;
  StageSlots slots{std::make_shared<Slot<RenderJob>>(), std::make_shared<Slot<TrackedFrame>>(),
                   std::make_shared<Slot<uint64_t>>()};
  FrameRing ring;
  StudentSize size;
  StudentModels models;

  void SetUp() override {
    EngineConfig config;
    config.models_dir = test::kModels / "missing";  // the occluder stays off
    engine = std::make_shared<Engine>(config, neighbours(), std::make_shared<test::FakeCaptureBackend>());
  }
  virtual std::shared_ptr<const Neighbours> neighbours() { return fakes.make(); }

  // Whether the engine's look renderer took over a GPU renderer for the current look (its build
  // runs on a thread of its own; 20 s at most).
  bool renderer_built() {
    auto renderer = engine->renderer.lock().value();
    return build_ended(**renderer, *engine->params_now()) && (*renderer)->built();
  }

  std::shared_ptr<const Frame> frame(uint8_t grey = 100) {
    return std::make_shared<const Frame>(test::uniform_frame(64, 48, 4, {grey, grey, grey}));
  }
  void ring_frame(uint64_t number, uint8_t grey) { ring.push(RingEntry{Instant{}, frame(grey), number, 0}); }

  TrackedFrame tracked(uint64_t number, uint64_t seen_count, std::optional<uint64_t> last_seen) {
    TrackedFrame t;
    t.head_known = true;
    t.crop_cx = 32;
    t.has_last_seen = last_seen.has_value();
    t.last_seen = last_seen.value_or(0);
    t.captured = std::chrono::steady_clock::now();
    t.published = t.captured;
    t.frame = frame();
    t.number = number;
    t.seen_count = seen_count;
    return t;
  }

  // Runs the loop over the frames and answers the jobs it produced, one per frame.
  std::expected<void, std::string> run(std::vector<TrackedFrame> frames, std::vector<RenderJob>& jobs) {
    std::expected<void, std::string> result;
    std::thread loop([&] { result = hair_stage_loop(slots, ring, *engine, models, size); });
    for (TrackedFrame& t : frames) {
      slots.track_slot->put(std::move(t));
      auto job = slots.render_slot->take();
      if (!job) break;
      jobs.push_back(std::move(*job));
    }
    slots.track_slot->close();
    loop.join();
    return result;
  }

  // A hair student fading in: the head is seen from frame 0, so the fade starts at the third
  // sighting (frame 2), rises by a fifth per frame and by 3/5 across a jump of 3.
  std::vector<RenderJob> fade_in(const std::filesystem::path& model) {
    EXPECT_TRUE(engine->set_hair_model(model));
    engine->set_params({{"hair.hairline.amount", 100}});
    engine->enabled = true;
    std::vector<RenderJob> jobs;
    EXPECT_TRUE(run(
        {tracked(0, 1, 0), tracked(1, 2, 1), tracked(2, 3, 2), tracked(3, 4, 3), tracked(6, 5, 6), tracked(7, 6, 7)},
        jobs));
    std::vector<double> strengths;
    for (const RenderJob& job : jobs) strengths.push_back(job.times.hair_strength);
    EXPECT_EQ(strengths, (std::vector<double>{0, 0, 0.2, 0.4, 1.0, 1.0}));
    if (jobs.size() > 2) {
      EXPECT_GT(jobs[2].times.hair_run_ms, 0);
    }
    return jobs;
  }

  test::FakeStudent& hair() { return static_cast<test::FakeStudent&>(*models.hair); }
  test::FakeStudent& face() { return static_cast<test::FakeStudent&>(*models.face); }
};

TEST_F(StageFixture, DisabledOnlyCopies) {
  ASSERT_TRUE(engine->set_hair_model(std::filesystem::path("h")));
  engine->set_params({{"hair.hairline.amount", 100}});
  std::vector<RenderJob> jobs;
  ASSERT_TRUE(run({tracked(5, 3, 5)}, jobs));
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].frame.pixels, frame()->pixels);
  EXPECT_EQ(jobs[0].times.hair_strength, 0);
  EXPECT_EQ(hair().runs, 10) << "only the warm-up ran";
  EXPECT_FALSE(jobs[0].mask);
}

TEST_F(StageFixture, FadesStartAtTheThirdSightingAndRiseByAFifth) {
  std::vector<RenderJob> jobs = fade_in("h");
  ASSERT_EQ(jobs.size(), 6u);
  EXPECT_EQ(jobs[2].frame.pixels[32 * 4 + 1], static_cast<uint8_t>(255.0f * 0.2f)) << "the patch is blended";
}

// The same through the product's neighbours with the ONNX stand-ins, whose patch is the frame's own
// crop: the window (72 wide on the 64 x 48 frame, so x = 0 with the edge repeated) is cropped and
// blended back onto the same pixels.
struct ProductStages : StageFixture, ::testing::WithParamInterface<const char*> {
  std::shared_ptr<const Neighbours> neighbours() override { return product_neighbours(); }
};

TEST_P(ProductStages, FadesStartAtTheThirdSightingAndRiseByAFifth) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ONNX Runtime and oneTBB synchronise their own threads out of ThreadSanitizer's sight";
#endif
  std::vector<RenderJob> jobs = fade_in(test::kModels / GetParam());
  ASSERT_EQ(jobs.size(), 6u);
  ASSERT_TRUE(models.hair);
  EXPECT_EQ(models.hair->height(), 64u);
  EXPECT_EQ(models.hair->width(), 96u);
  for (std::size_t i = 2; i < jobs.size(); ++i) {
    SCOPED_TRACE("job " + std::to_string(i));
    EXPECT_GT(jobs[i].times.hair_infer_ms, 0);
    EXPECT_GT(jobs[i].times.hair_blend_ms, 0);
    EXPECT_EQ(jobs[i].frame.pixels, frame()->pixels) << "the crop and the blend meet pixel for pixel";
  }
}

INSTANTIATE_TEST_SUITE_P(Students, ProductStages, ::testing::Values("student_f32.onnx", "student_f16.onnx"));

// Once full, the fade holds while the head was last seen 1 to 3 frame numbers ago, turns off at
// 4, and then falls by a fifth per frame number elapsed.
TEST_F(StageFixture, FadeFallsOnlyOnceTheHeadIsLostForFourFrameNumbers) {
  ASSERT_TRUE(engine->set_hair_model(std::filesystem::path("h")));
  engine->set_params({{"hair.hairline.amount", 100}});
  engine->enabled = true;
  std::vector<TrackedFrame> frames;
  for (uint64_t n = 0; n <= 6; ++n) frames.push_back(tracked(n, n + 1, n));  // rises to 1 at number 6
  struct Lost {
    uint64_t number;
    double strength;
  };
  const Lost lost[] = {{7, 1.0}, {8, 1.0}, {9, 1.0}, {10, 0.8}, {11, 0.6}, {13, 0.2}, {14, 0.0}};
  for (const Lost& l : lost) frames.push_back(tracked(l.number, 0, 6));
  std::vector<RenderJob> jobs;
  ASSERT_TRUE(run(std::move(frames), jobs));
  ASSERT_EQ(jobs.size(), 7u + std::size(lost));
  EXPECT_DOUBLE_EQ(jobs[6].times.hair_strength, 1.0);
  for (std::size_t i = 0; i < std::size(lost); ++i) {
    SCOPED_TRACE("frame number " + std::to_string(lost[i].number));
    EXPECT_NEAR(jobs[7 + i].times.hair_strength, lost[i].strength, 1e-12);
  }
}

TEST_F(StageFixture, OlderFrameAndStudentSize) {
  ASSERT_TRUE(engine->set_hair_model(std::filesystem::path("h")));
  engine->set_params({{"hair.hairline.amount", 100}});
  engine->enabled = true;
  ring_frame(0, 10);
  ring_frame(3, 30);
  std::vector<RenderJob> jobs;
  std::vector<const Frame*> olders;
  ASSERT_TRUE(run({tracked(1, 3, 1)}, jobs));
  EXPECT_EQ(hair().last_older->pixels[0], 10) << "numbers 0 and 1 use frame 0";
  EXPECT_EQ((*size.lock())->height, 32u);
  EXPECT_TRUE((*size.lock())->active);

  ASSERT_TRUE(engine->set_hair_model(std::nullopt));
  jobs.clear();
  slots.track_slot = std::make_shared<Slot<TrackedFrame>>();
  slots.render_slot = std::make_shared<Slot<RenderJob>>();
  ASSERT_TRUE(run({tracked(5, 3, 5)}, jobs));
  EXPECT_FALSE((*size.lock())->active);
  EXPECT_EQ((*size.lock())->height, 736u);
  EXPECT_EQ((*size.lock())->width, 576u);
}

TEST_F(StageFixture, SharedCropOnlyForEqualKindAndSize) {
  engine->set_params({{"hair.hairline.amount", 100}, {"face.shape.amount", 100}});
  engine->enabled = true;
  struct Case {
    const char* name;
    uint64_t face_height;
    StudentKind face_kind;
    bool shared;
  };
  const Case cases[] = {{"same", 32, StudentKind::kF32, true},
                        {"other size", 40, StudentKind::kF32, false},
                        {"other kind", 32, StudentKind::kF16, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models = {};
    slots = StageSlots{std::make_shared<Slot<RenderJob>>(), std::make_shared<Slot<TrackedFrame>>(),
                       std::make_shared<Slot<uint64_t>>()};
    fakes.student_height = 32;
    fakes.student_kind = StudentKind::kF32;
    ASSERT_TRUE(engine->set_hair_model(std::filesystem::path("h")));
    fakes.student_height = c.face_height;
    fakes.student_kind = c.face_kind;
    ASSERT_TRUE(engine->set_face_model(std::filesystem::path("f")));
    std::vector<RenderJob> jobs;
    ASSERT_TRUE(run({tracked(0, 3, 0)}, jobs));
    EXPECT_EQ(hair().last_input == face().last_input, c.shared);
    EXPECT_EQ(face().crops, c.shared ? 0 : 1);
    EXPECT_GT(jobs[0].times.face_run_ms, 0);
    EXPECT_EQ(jobs[0].times.face_crop_ms, c.shared ? 0 : 0.5);
  }
}

TEST_F(StageFixture, StudentErrorEndsTheLoopWithIt) {
  fakes.student_fail_on_run = 12;  // ten warm-up runs, then the second frame
  ASSERT_TRUE(engine->set_hair_model(std::filesystem::path("h")));
  engine->set_params({{"hair.hairline.amount", 100}});
  engine->enabled = true;
  std::expected<void, std::string> result;
  std::thread loop([&] { result = hair_stage_loop(slots, ring, *engine, models, size); });
  slots.track_slot->put(tracked(0, 3, 0));
  ASSERT_TRUE(slots.render_slot->take());
  slots.track_slot->put(tracked(1, 4, 1));
  loop.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "student failed on run 12");
}

TEST_F(StageFixture, FatalErrorOnTheSideThreadEndsTheLoop) {
  // Both students run: the face one on the side thread, which fails fatally.
  engine->set_params({{"hair.hairline.amount", 100}, {"face.shape.amount", 100}});
  engine->enabled = true;
  models.hair = std::make_unique<test::FakeStudent>(32, 24, StudentKind::kF32, 0, nullptr);
  models.face = std::make_unique<test::FakeStudent>(40, 24, StudentKind::kF32, 0, nullptr);
  face().throws = true;
  std::optional<std::string> fatal;
  std::thread loop([&] {
    try {
      (void)hair_stage_loop(slots, ring, *engine, models, size);
    } catch (const std::exception& error) {
      fatal = error.what();
    }
  });
  slots.track_slot->put(tracked(0, 3, 0));
  loop.join();
  ASSERT_TRUE(fatal) << "the side thread's fatal error reaches the stage";
  EXPECT_EQ(*fatal, "student exploded");
  EXPECT_EQ(hair().runs, 1) << "the hair student ran on the stage thread";
  EXPECT_EQ(face().runs, 1);
}

// The occluder and the second student run on the "vz-occluder" and "vz-face" helpers that the
// loop keeps for its life: the same two threads are there after every frame, none is started per
// frame, and both end with the loop.
TEST_F(StageFixture, SideJobsRunOnHelpersKeptAcrossFrames) {
  engine->set_params({{"hair.hairline.amount", 100}, {"face.shape.amount", 100}});
  engine->enabled = true;
  ASSERT_TRUE(engine->set_hair_model(std::filesystem::path("h")));
  ASSERT_TRUE(engine->set_face_model(std::filesystem::path("f")));
  std::expected<void, std::string> result;
  std::thread loop([&] { result = hair_stage_loop(slots, ring, *engine, models, size); });
  std::vector<std::vector<pid_t>> occluders, faces;  // the helpers after each frame
  for (uint64_t n = 0; n < 4; ++n) {
    slots.track_slot->put(tracked(n, n + 3, n));  // seen three times: both students run
    if (!slots.render_slot->take()) break;
    occluders.push_back(test::threads_named("vz-occluder"));
    faces.push_back(test::threads_named("vz-face"));
  }
  slots.track_slot->close();
  loop.join();
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(occluders.size(), 4u);
  EXPECT_EQ(occluders.front().size(), 1u);
  EXPECT_EQ(faces.front().size(), 1u);
  for (std::size_t i = 1; i < occluders.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(occluders[i], occluders.front());
    EXPECT_EQ(faces[i], faces.front());
  }
  EXPECT_EQ(face().ran_on, "vz-face");
  EXPECT_NE(hair().ran_on, "vz-face") << "the first student runs on the loop's own thread";
  EXPECT_TRUE(test::threads_named("vz-occluder").empty());
  EXPECT_TRUE(test::threads_named("vz-face").empty());
}

TEST_F(StageFixture, EyeStepOutputs) {
  struct Case {
    const char* name;
    bool enabled;
    bool sink;
    uint64_t channels;
  };
  const Case cases[] = {{"enabled with sink", true, true, 4},
                        {"disabled", false, true, 4},
                        {"no sink", true, false, 4},
                        {"three channels", true, true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const int built_before = fakes.renderers_built.load();
    const bool drawn = c.enabled && c.channels == 4;
    *engine->renderer.lock().value() = LookRenderer(engine->neighbours);
    engine->set_params({{"face.eyes.contact", 100}, {"test.effect", 1}});
    engine->enabled = c.enabled;
    if (drawn) {
      ASSERT_TRUE(renderer_built());
    }
    if (c.sink) engine->set_preview_sink(640, std::make_shared<const PreviewCallback>([](PreviewFrame) {}));
    std::vector<double> hook_times;
    *engine->frame_hook.lock().value() =
        std::make_shared<const FrameHook>([&](const FrameView& view) { hook_times.push_back(view.t_ms); });
    auto vcam = std::make_shared<VcamSlot>();
    slots = StageSlots{std::make_shared<Slot<RenderJob>>(), std::make_shared<Slot<TrackedFrame>>(),
                       std::make_shared<Slot<uint64_t>>()};
    RenderJob job;
    job.frame = test::uniform_frame(64, 48, c.channels, {1, 2, 3});
    job.captured = engine->started - std::chrono::seconds(1);  // before the start: t_ms 0
    job.landmarks = test::canonical_landmarks(32, 24, 20);
    slots.render_slot->put(std::move(job));
    slots.render_slot->close();  // a queued job is still processed
    editor_stage_loop(slots, *engine, vcam);
    EXPECT_TRUE(slots.camera_slot->is_closed());
    EXPECT_EQ(hook_times, (std::vector<double>{0}));
    ASSERT_TRUE(vcam->shared.frame);
    const Frame& out = *vcam->shared.frame->second;
    EXPECT_EQ(out.pixels[(24 * 64 + 32) * c.channels], drawn ? 255 : 1) << "the renderer marks the face box";
    EXPECT_EQ(fakes.renderers_built.load() - built_before, drawn ? 1 : 0);
    EXPECT_EQ((*engine->frame_out_slot.lock())->processed != nullptr, c.sink);
    EXPECT_EQ(engine->renderer_wants_frame.load(), drawn);
    auto window = *engine->timing_window.lock();
    ASSERT_EQ(window->size(), 1u);
    if (!c.enabled) {
      EXPECT_EQ(window->front().second.eye_render_ms, 0);
    }
    EXPECT_GT(window->front().second.output_ms, 0);
  }
}

TEST_F(StageFixture, EyeModelTakesTheSliderAndItsFailureOnlyLogs) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "runs real models, whose ONNX Runtime and oneTBB threads the sanitizer can't see into";
#endif
  struct Case {
    const char* name;
    const char* model;  // none: no eye model
    core::Json contact;
    float strength;  // after three frames 100 ms apart
    bool renderer_sees_key;
    bool logs;
  };
  const Case cases[] = {
      {"100 with a model", "eye_y_same.onnx", 100, 1.0f, false, false},
      {"50.0 with a model", "eye_y_same.onnx", 50.0, 0.5f, false, false},
      {"the text 100 is no number", "eye_y_same.onnx", "100", 0.0f, false, false},
      {"no model", nullptr, 100, 0.0f, true, false},
      {"a failing model", "eye_flow_no_a.onnx", 100, 1.0f, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    *engine->renderer.lock().value() = LookRenderer(engine->neighbours);
    engine->set_params({{"face.eyes.contact", c.contact}, {"light.brightness", 10}, {"test.effect", 1}});
    engine->enabled = true;
    if (c.model) ASSERT_TRUE(engine->set_eye_model(test::kModels / c.model));
    ASSERT_TRUE(renderer_built());
    int hooked = 0;
    *engine->frame_hook.lock().value() = std::make_shared<const FrameHook>([&](const FrameView&) { ++hooked; });
    auto vcam = std::make_shared<VcamSlot>();
    fakes.render_calls->clear();
    ::testing::internal::CaptureStderr();
    for (int k = 1; k <= 3; ++k) {
      slots = StageSlots{std::make_shared<Slot<RenderJob>>(), std::make_shared<Slot<TrackedFrame>>(),
                         std::make_shared<Slot<uint64_t>>()};
      RenderJob job;
      job.frame = test::uniform_frame(64, 48, 4, {1, 2, 3});
      job.captured = engine->started + std::chrono::milliseconds(100 * k);
      job.landmarks = test::canonical_landmarks(32, 24, 40);
      slots.render_slot->put(std::move(job));
      slots.render_slot->close();
      editor_stage_loop(slots, *engine, vcam);
    }
    const std::string logged = ::testing::internal::GetCapturedStderr();
    if (c.model) {
      EXPECT_NEAR((*engine->eye_model.lock().value())->strength, c.strength, 1e-6);
    }
    ASSERT_EQ(fakes.render_calls->size(), 3u);
    for (const auto& call : *fakes.render_calls) EXPECT_EQ(call.eye_contact_key, c.renderer_sees_key);
    EXPECT_TRUE(engine->params_now()->contains("face.eyes.contact")) << "the shared look keeps the slider";
    EXPECT_EQ(logged.find("Vesmor: the eye model: ") != std::string::npos, c.logs) << logged;
    EXPECT_EQ(hooked, 3) << "every frame goes out";
    EXPECT_TRUE(vcam->shared.frame);
  }
}

// The first frame of a look with a graph key starts the renderer's build; the frames after it go
// out unchanged while the build takes its time, and with the look once it is there.
TEST_F(StageFixture, FramesGoOutUnchangedWhileTheRendererIsBuilt) {
  test::OpenAtEnd open_at_end{fakes.renderer_door};
  fakes.renderer_door.shut();
  *engine->renderer.lock().value() = LookRenderer(engine->neighbours);
  engine->set_params({{"light.brightness", 10}, {"test.effect", 1}});
  engine->enabled = true;
  std::mutex lock;
  std::condition_variable came;
  std::vector<uint8_t> faces;  // the red of each frame out inside the face box
  *engine->frame_hook.lock().value() = std::make_shared<const FrameHook>([&](const FrameView& view) {
    {
      std::lock_guard guard(lock);
      faces.push_back(view.pixels[(24 * 64 + 32) * 4]);
    }
    came.notify_all();
  });
  auto vcam = std::make_shared<VcamSlot>();
  std::thread step([&] { editor_stage_loop(slots, *engine, vcam); });
  // One frame at a time, each waited for: its red inside the face box, none when it didn't come.
  auto send = [&]() -> std::optional<uint8_t> {
    std::unique_lock guard(lock);
    const std::size_t before = faces.size();
    RenderJob job;
    job.frame = test::uniform_frame(64, 48, 4, {1, 2, 3});
    job.captured = std::chrono::steady_clock::now();
    job.landmarks = test::canonical_landmarks(32, 24, 20);
    slots.render_slot->put(std::move(job));
    if (!came.wait_for(guard, 20s, [&] { return faces.size() > before; })) return std::nullopt;
    return faces.back();
  };

  EXPECT_EQ(send(), 1);
  EXPECT_TRUE(fakes.renderer_door.wait_for_arrivals(1, 20s)) << "the first frame started no build";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(send(), 1) << "frame " << i << " while the build waits";
  {
    std::lock_guard guard(*fakes.render_lock);
    EXPECT_TRUE(fakes.render_calls->empty());
  }
  fakes.renderer_door.open();
  std::optional<uint8_t> red = 1;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (red == 1 && std::chrono::steady_clock::now() < deadline) red = send();  // until the look shows
  EXPECT_EQ(red, 255) << "the look came after the build";
  EXPECT_EQ(send(), 255);
  slots.render_slot->close();
  step.join();
  EXPECT_EQ(fakes.renderer_door.arrivals(), 1) << "one build for all those frames";
  EXPECT_EQ(fakes.renderers_built.load(), 1);
}

TEST_F(StageFixture, RendererNeedsAGraphKeyAndStaysOffAfterAFailure) {
  LookRenderer renderer(engine->neighbours);
  Frame f = test::uniform_frame(8, 8, 4, {0, 0, 0});
  renderer.render(f.pixels, 8, 8, nullptr, nullptr, {{"debug.masks", true}}, 0);
  EXPECT_FALSE(renderer.built());
  fakes.renderer_fail_on_frame = 2;
  ASSERT_TRUE(build_ended(renderer, {{"light.brightness", 10}}));
  EXPECT_TRUE(renderer.built());
  EXPECT_EQ(fakes.renderer_door.arrivals(), 1) << "the look without graph keys built nothing";
  renderer.render(f.pixels, 8, 8, nullptr, nullptr, {{"light.brightness", 10}}, 1);
  renderer.render(f.pixels, 8, 8, nullptr, nullptr, {{"light.brightness", 10}}, 2);
  EXPECT_TRUE(renderer.failed());
  EXPECT_FALSE(renderer.wants_frame({{"test.effect", 1}}));
  renderer.render(f.pixels, 8, 8, nullptr, nullptr, {{"light.brightness", 10}}, 3);
  EXPECT_EQ(fakes.render_calls->size(), 2u);

  // A build that fails is logged once; the look stays off and nothing is built again.
  fakes.renderer_start_fails = true;
  LookRenderer no_gpu(engine->neighbours);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(build_ended(no_gpu, {{"light.brightness", 10}}));
  for (int t = 0; t < 3; ++t) no_gpu.render(f.pixels, 8, 8, nullptr, nullptr, {{"light.brightness", 10}}, t);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(no_gpu.failed());
  EXPECT_FALSE(no_gpu.wants_frame({{"test.effect", 1}}));
  EXPECT_EQ(fakes.renderer_door.arrivals(), 2);
  const std::string line = "Vesmor: the sliders' graph didn't start: no GPU here\n";
  const auto first = logged.find(line);
  ASSERT_NE(first, std::string::npos) << logged;
  EXPECT_EQ(logged.find(line, first + 1), std::string::npos) << logged;
  EXPECT_EQ(fakes.render_calls->size(), 2u);
  EXPECT_EQ(kGraphKeys.size(), 114u);
  EXPECT_TRUE(is_graph_key("makeup.blush.amount"));
  EXPECT_FALSE(is_graph_key("face.shape.amount"));
}

TEST(StageGeometry, WindowAndFade) {
  EXPECT_EQ(window_left(32, 64, 20), 22);
  EXPECT_EQ(window_left(2, 64, 20), 0);
  EXPECT_EQ(window_left(63, 64, 20), 44);
  EXPECT_EQ(window_left(10, 16, 20), 0) << "wider than the frame";
  struct Case {
    uint64_t height, width;
    double cx, fw, fh;
    StudentWindow window;
  };
  const Case cases[] = {
      {736, 576, 960, 1920, 1080, {960 - 1080.0 * 576 / 736 / 2, 0, 1080.0 * 576 / 736, 1080}},
      {736, 576, 1900, 1920, 1080, {1920 - 1080.0 * 576 / 736, 0, 1080.0 * 576 / 736, 1080}},
      {736, 576, 100, 1920, 1080, {0, 0, 1080.0 * 576 / 736, 1080}},
      {64, 96, 32, 64, 48, {0, 0, 72, 48}},  // wider than the frame
  };
  for (const Case& c : cases) {
    const StudentWindow w = student_window(c.height, c.width, c.cx, c.fw, c.fh);
    EXPECT_DOUBLE_EQ(w.x, c.window.x) << c.cx;
    EXPECT_EQ(w.y, 0);
    EXPECT_EQ(w.w, c.window.w);
    EXPECT_EQ(w.h, c.window.h);
  }
  Fade fade;
  EXPECT_DOUBLE_EQ(fade.step_for(7), 0.2);
  EXPECT_DOUBLE_EQ(fade.step_for(17), 2.0) << "a jump of 10";
  EXPECT_DOUBLE_EQ(fade.step_for(17), 0.2) << "a repeated number steps by one";
}

}  // namespace
}  // namespace vz::engine

namespace vz::engine {
namespace {

TEST(FaceTrack, TrackerClock) {
  int64_t last = -1;
  std::vector<int64_t> times;
  for (uint64_t number : {0, 1, 2, 2, 3}) {
    last = tracker_time(number, last);
    times.push_back(last);
  }
  EXPECT_EQ(times, (std::vector<int64_t>{0, 33, 66, 67, 100})) << "a repeated number still moves by 1 ms";
}

TEST(FaceTrack, PresenceHysteresisAndFade) {
  HeadPresence head;
  struct Step {
    uint64_t number;
    bool detected;
    bool present;
    double fade;
  };
  const Step steps[] = {
      {0, true, false, 0.0},   {1, true, false, 0.0}, {2, true, true, 0.2},   // present on the third
      {3, false, true, 0.4},   {4, false, true, 0.6}, {5, false, true, 0.8},  // three misses keep it
      {6, false, false, 0.6},                                                 // lost on the fourth
      {16, false, false, 0.0},                                                // a jump of 10 steps by 2
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.number);
    head.update(s.detected, s.number);
    EXPECT_EQ(head.present, s.present);
    EXPECT_NEAR(head.fade.value, s.fade, 1e-12);
  }
}

}  // namespace
}  // namespace vz::engine
