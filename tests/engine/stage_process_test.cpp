// Each stage's process() alone, on the inputs its loop builds from the engine (track_inputs,
// hair_inputs, editor_inputs): one item in, what comes out, with no slots and no loop thread. The
// loops around them are tested in face_track_test.cpp and stages_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "editor_stage.h"
#include "engine_fixtures.h"
#include "fakes/fake_capture.h"
#include "fakes/fake_neighbours.h"
#include "hair_stage.h"
#include "track_stage.h"

namespace vz::engine {
namespace {

struct StageProcess : ::testing::Test {
  test::FakeNeighbours fakes;
  std::shared_ptr<Engine> engine;
  FrameRing ring;
  StudentSize size;
  StudentModels models;

  void SetUp() override {
    EngineConfig config;
    config.models_dir = test::kModels / "missing";  // the occluder stays off
    engine = std::make_shared<Engine>(config, fakes.make(), std::make_shared<test::FakeCaptureBackend>());
  }

  static std::shared_ptr<const Frame> grey(uint64_t width, uint64_t height, uint8_t value) {
    return std::make_shared<const Frame>(test::uniform_frame(width, height, 4, {value, value, value}));
  }
  // A tracked frame whose head was seen `seen_count` times in a row, the last time now.
  TrackedFrame tracked(uint64_t number, uint64_t seen_count) {
    TrackedFrame t;
    t.head_known = true;
    t.crop_cx = 32;
    t.has_last_seen = true;
    t.last_seen = number;
    t.captured = std::chrono::steady_clock::now();
    t.published = t.captured;
    t.frame = grey(64, 48, 100);
    t.number = number;
    t.seen_count = seen_count;
    return t;
  }
};

// Tracking on: the head is counted frame by frame and the face is tracked; off: the ring's frame
// passes untracked and the count starts over, and on again it counts from one.
TEST_F(StageProcess, TrackStageCountsTheHeadAndStartsOverWhileOff) {
  auto tracker = load_face_models(test::kModels);
  auto head = HeadDetector::load(test::kModels / "head_n.onnx");
  ASSERT_TRUE(tracker && head);
  TrackStage stage(track_inputs(*engine, *head, *tracker, size));
  struct Step {
    bool enabled;
    uint64_t seen_count;
  };
  const Step steps[] = {{true, 1}, {true, 2}, {true, 3}, {false, 0}, {true, 1}};
  uint64_t number = 10;
  for (const Step& s : steps) {
    SCOPED_TRACE(number);
    engine->enabled = s.enabled;
    const std::shared_ptr<const Frame> frame = grey(640, 360, 200);
    const Instant captured = std::chrono::steady_clock::now();
    std::expected<TrackedFrame, std::string> out = stage.process(RingEntry{captured, frame, number, 1.5}, number);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->number, number);
    EXPECT_EQ(out->frame, frame) << "the ring's frame itself, not a copy";
    EXPECT_EQ(out->captured, captured);
    EXPECT_EQ(out->seen_count, s.seen_count);
    EXPECT_EQ(out->has_last_seen, s.enabled);
    EXPECT_EQ(out->landmarks.has_value(), s.enabled);
    ++number;
  }
}

// The stage runs the students it is lent: a model the engine holds reaches it only when the loop
// hands it over (apply_student_updates). Without one the tracked frame goes out as it came.
TEST_F(StageProcess, HairStageRunsOnlyTheStudentsItIsLent) {
  ASSERT_TRUE(engine->set_hair_model(std::filesystem::path("h")));
  engine->set_params({{"hair.hairline.amount", 100}});
  engine->enabled = true;
  ring.push(RingEntry{Instant{}, grey(64, 48, 10), 0, 0});
  HairStage stage(hair_inputs(*engine, ring, models));

  const TrackedFrame first = tracked(0, 3);
  std::expected<RenderJob, std::string> job = stage.process(first);
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->frame.pixels, first.frame->pixels);
  EXPECT_EQ(job->captured, first.captured);
  EXPECT_EQ(job->times.hair_run_ms, 0) << "the engine's pending model is not yet the stage's";
  EXPECT_FALSE(job->mask) << "the occluder is off";

  ASSERT_TRUE(apply_student_updates(*engine, models));
  job = stage.process(tracked(1, 4));
  ASSERT_TRUE(job) << job.error();
  EXPECT_GT(job->times.hair_run_ms, 0);
  EXPECT_GT(job->times.hair_strength, 0);
  EXPECT_EQ(static_cast<test::FakeStudent&>(*models.hair).last_older->pixels[0], 10) << "the ring's older frame";
}

// On and with a renderer built for the look, the job's frame is drawn on; off, or with a frame of
// three channels, it goes out as it came. The captured time stays the job's.
TEST_F(StageProcess, EditorStageDrawsOnlyAnEnabledFourChannelFrame) {
  *engine->renderer.lock().value() = LookRenderer(engine->neighbours);
  engine->set_params({{"face.eyes.contact", 100}, {"test.effect", 1}});
  {
    auto renderer = engine->renderer.lock().value();
    for (int i = 0; i < 4000 && !(*renderer)->built() && !(*renderer)->failed(); ++i) {
      (*renderer)->prepare(*engine->params_now());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE((*renderer)->built());
  }
  EditorStage stage(editor_inputs(*engine));
  struct Case {
    const char* name;
    bool enabled;
    uint64_t channels;
    bool drawn;
  };
  const Case cases[] = {{"on", true, 4, true}, {"off", false, 4, false}, {"three channels", true, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine->enabled = c.enabled;
    RenderJob job;
    job.frame = test::uniform_frame(64, 48, c.channels, {1, 2, 3});
    job.captured = engine->started + std::chrono::seconds(2);
    job.landmarks = test::canonical_landmarks(32, 24, 20);
    const EditedFrame edited = stage.process(std::move(job));
    ASSERT_TRUE(edited.frame);
    EXPECT_EQ(edited.captured, engine->started + std::chrono::seconds(2));
    EXPECT_EQ(edited.frame->pixels[(24 * 64 + 32) * c.channels], c.drawn ? 255 : 1)
        << "the renderer marks the face box";
    if (c.drawn) {
      EXPECT_TRUE(engine->renderer_wants_frame.load()) << "the renderer's answer for the look, for the occluder";
    }
  }
}

}  // namespace
}  // namespace vz::engine
