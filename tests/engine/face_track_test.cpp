// The track stage over the stand-in models: what it publishes and what the face hook sees.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <cmath>
#include <thread>

#include "engine_fixtures.h"
#include "fakes/fake_capture.h"
#include "fakes/fake_neighbours.h"
#include "vz/engine/stages.h"

namespace vz::engine {
namespace {

struct Seen {
  bool landmarks = false;
  bool pose = false;
  bool face_luma = false;
  bool head_box = false;
  float face_height = -1;
  std::array<float, 2> face_centre{};
  std::optional<double> presence;
};

// One scripted frame: its number, a uniform grey and the engine's `enabled` flag.
struct Scripted {
  uint64_t number;
  uint8_t grey;
  bool enabled = true;
};

struct FaceTrackFixture : ::testing::Test {
  test::FakeNeighbours fakes;
  std::shared_ptr<Engine> engine;
  StageSlots slots{std::make_shared<Slot<RenderJob>>(), std::make_shared<Slot<TrackedFrame>>(),
                   std::make_shared<Slot<uint64_t>>()};
  FrameRing ring;
  StudentSize size;
  std::vector<Seen> samples;  // written by the stage thread only while a frame is in flight

  void SetUp() override {
    engine = std::make_shared<Engine>(EngineConfig{}, fakes.make(), std::make_shared<test::FakeCaptureBackend>());
    *engine->face_hook.lock().value() =
        std::make_shared<const std::function<void(const CoachSample&)>>([this](const CoachSample& s) {
          samples.push_back({s.landmarks != nullptr, s.pose.has_value(), s.face_luma.has_value(),
                             s.head_box.has_value(), s.face_height, s.face_centre, s.presence});
        });
  }

  // Runs the stage with the head model `head_file` over uniform frames of the given greys (one
  // `enabled` flag per frame) and answers what it published, one per frame.
  std::vector<TrackedFrame> run(const char* head_file, const std::vector<std::pair<uint8_t, bool>>& frames) {
    std::vector<Scripted> script;
    for (auto [grey, enabled] : frames) script.push_back({script.size() + 1, grey, enabled});
    return run_script(head_file, script);
  }
  std::vector<TrackedFrame> run_script(const char* head_file, const std::vector<Scripted>& frames) {
    auto tracker = load_face_models(test::kModels);
    auto head = HeadDetector::load(test::kModels / head_file);
    EXPECT_TRUE(tracker && head);
    if (!tracker || !head) return {};
    std::expected<void, std::string> result;
    std::thread stage([&] { result = track_stage_loop(slots, ring, *engine, *head, *tracker, size); });
    std::vector<TrackedFrame> out;
    for (const Scripted& f : frames) {
      engine->enabled = f.enabled;
      ring.push(RingEntry{std::chrono::steady_clock::now(),
                          std::make_shared<const Frame>(test::uniform_frame(640, 360, 4, {f.grey, f.grey, f.grey})),
                          f.number, 0});
      slots.camera_slot->put(f.number);
      auto tracked = slots.track_slot->take();
      if (!tracked) break;
      out.push_back(std::move(*tracked));
    }
    slots.camera_slot->close();
    stage.join();
    EXPECT_TRUE(result) << result.error();
    return out;
  }
};

TEST_F(FaceTrackFixture, HeadIsCountedAndForgottenWhenTheEngineIsOff) {
  const auto out = run("head_n.onnx", {{200, true}, {200, true}, {200, true}, {200, false}, {200, true}});
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[2].seen_count, 3u);
  EXPECT_TRUE(out[2].head_known);
  EXPECT_TRUE(out[2].landmarks);
  // Off: nothing tracked, the head state reset, the hook not called.
  EXPECT_EQ(out[3].seen_count, 0u);
  EXPECT_FALSE(out[3].has_last_seen);
  EXPECT_FALSE(out[3].head_known);
  EXPECT_FALSE(out[3].landmarks);
  EXPECT_EQ(samples.size(), 4u);
  // On again: the count starts over.
  EXPECT_EQ(out[4].seen_count, 1u);
  ASSERT_FALSE(samples.empty());
  EXPECT_TRUE(samples.back().head_box);
}

// The head detector runs on one "vz-head" helper that the stage keeps for its life: the same
// thread is there at every frame, also across a frame with the engine off, and none is started
// per frame; it ends with the stage.
TEST_F(FaceTrackFixture, HeadDetectorRunsOnOneHelperKeptAcrossFrames) {
  // oneTBB starts its workers from the first thread that runs a parallel loop, and they keep that
  // thread's name; without workers, only the helper is called "vz-head".
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  std::vector<std::vector<pid_t>> helpers;  // the "vz-head" threads at each hook call
  *engine->face_hook.lock().value() = std::make_shared<const std::function<void(const CoachSample&)>>(
      [&](const CoachSample&) { helpers.push_back(test::threads_named("vz-head")); });
  const auto out = run("head_n.onnx", {{200, true}, {200, true}, {200, false}, {200, true}, {200, true}});
  ASSERT_EQ(out.size(), 5u);
  ASSERT_EQ(helpers.size(), 4u);
  EXPECT_EQ(helpers.front().size(), 1u);
  for (const auto& seen : helpers) EXPECT_EQ(seen, helpers.front());
  EXPECT_TRUE(test::threads_named("vz-head").empty()) << "the helper ends with the stage";
}

TEST_F(FaceTrackFixture, HeadPresentOnTheThirdDetectionAndLostOnTheFourthMiss) {
  // The head stand-in scores its one box by the frame's brightness: bright frames show a head,
  // black ones none. The presence fade reaches the face hook while a student size is active.
  *size.lock().value() = StudentSizeValue{true, 32, 24};
  struct Step {
    Scripted frame;
    uint64_t seen_count;
    double presence;
  };
  const Step steps[] = {
      {{0, 200}, 1, 0.0}, {{1, 200}, 2, 0.0}, {{2, 200}, 3, 0.2},  // present on the third detection
      {{3, 0}, 0, 0.4},   {{4, 0}, 0, 0.6},   {{5, 0}, 0, 0.8},    // three misses keep it
      {{6, 0}, 0, 0.6},                                            // lost on the fourth: steps of 0.2
      {{16, 0}, 0, 0.0},                                           // a jump of 10 steps by 2
  };
  std::vector<Scripted> script;
  for (const Step& s : steps) script.push_back(s.frame);
  const auto out = run_script("head_luma.onnx", script);
  ASSERT_EQ(out.size(), std::size(steps));
  ASSERT_EQ(samples.size(), std::size(steps));
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(steps[i].frame.number);
    EXPECT_EQ(out[i].seen_count, steps[i].seen_count);
    EXPECT_EQ(samples[i].head_box, steps[i].frame.grey > 0);
    ASSERT_TRUE(samples[i].presence.has_value());
    EXPECT_NEAR(*samples[i].presence, steps[i].presence, 1e-12);
    EXPECT_TRUE(out[i].has_last_seen);
    EXPECT_EQ(out[i].last_seen, std::min<uint64_t>(steps[i].frame.number, 2));
  }
}

TEST_F(FaceTrackFixture, NonFiniteHeadBoxCountsAsNoHead) {
  {
    auto head = HeadDetector::load(test::kModels / "head_nan.onnx");
    ASSERT_TRUE(head);
    auto found = head->detect(test::uniform_frame(640, 360, 4, {200, 200, 200}));
    ASSERT_TRUE(found && found->found) << "the detector hands the box on; the stage must refuse it";
    ASSERT_FALSE(std::isfinite(found->box[0]));
  }
  const auto out = run("head_nan.onnx", {{200, true}, {200, true}, {200, true}, {200, true}});
  ASSERT_EQ(out.size(), 4u);
  for (const TrackedFrame& t : out) {
    EXPECT_EQ(t.seen_count, 0u);
    EXPECT_FALSE(t.has_last_seen);
    EXPECT_FALSE(t.head_known);
    EXPECT_TRUE(std::isfinite(t.crop_cx));
  }
  ASSERT_EQ(samples.size(), 4u);
  for (const Seen& s : samples) EXPECT_FALSE(s.head_box) << "the NaN box is not handed on";
}

TEST_F(FaceTrackFixture, SampleWithoutLandmarksCarriesNoFaceFigures) {
  // Dark frames: the stand-in landmark model answers no presence.
  const auto out = run("head_n.onnx", {{20, true}, {20, true}});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FALSE(out[1].landmarks);
  ASSERT_EQ(samples.size(), 2u);
  for (const Seen& s : samples) {
    EXPECT_FALSE(s.landmarks);
    EXPECT_FALSE(s.pose);
    EXPECT_FALSE(s.face_luma);
    EXPECT_EQ(s.face_height, 0.0f);
    EXPECT_EQ(s.face_centre, (std::array<float, 2>{0.5f, 0.5f}));
    EXPECT_TRUE(s.head_box) << "the head is still reported";
  }
}

}  // namespace
}  // namespace vz::engine
