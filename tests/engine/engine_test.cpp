// The engine's control operations: look amounts, preview sink, model slots, the eye model,
// still tracking, and the frame-out delivery.
#include "vz/engine/engine.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "engine_fixtures.h"
#include "fakes/fake_capture.h"
#include "fakes/fake_neighbours.h"

namespace vz::engine {
namespace {

struct EngineFixture : ::testing::Test {
  test::FakeNeighbours fakes;
  std::shared_ptr<Engine> engine;
  void SetUp() override { make(); }
  void make() {
    EngineConfig config;
    config.models_dir = test::kModels;
    engine = std::make_shared<Engine>(config, fakes.make(), std::make_shared<test::FakeCaptureBackend>());
  }
};

TEST_F(EngineFixture, AmountsTable) {
  struct Case {
    const char* name;
    core::LookParams params;
    float hairline;
  };
  const Case cases[] = {
      {"150 clamps to 1", {{"hair.hairline.amount", 150}}, 1.0f},
      {"-20 clamps to 0", {{"hair.hairline.amount", -20}}, 0.0f},
      {"a fraction", {{"hair.hairline.amount", 37.5}}, 0.375f},
      {"text is 0", {{"hair.hairline.amount", "50"}}, 0.0f},
      {"missing is 0", {{"face.shape.amount", 50}}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine->set_params(c.params);
    EXPECT_EQ(engine->hairline_amount.load(), c.hairline);
    EXPECT_EQ(*engine->params_now(), c.params);
  }
  EXPECT_EQ(engine->shape_amount.load(), 0.5f);
}

TEST_F(EngineFixture, PreviewWidthLimitIsAtLeastOne) {
  engine->set_preview_sink(0, nullptr);
  EXPECT_EQ((*engine->preview.lock())->width_limit, 1u);
}

TEST_F(EngineFixture, HairAndFaceSlotsHaveThreeStates) {
  EXPECT_TRUE(std::holds_alternative<NothingPending>(take_student(engine->hair_model)));
  ASSERT_TRUE(engine->set_hair_model(std::filesystem::path("hair.onnx")));
  StudentSlot hair = take_student(engine->hair_model);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<StudentModel>>(hair));
  EXPECT_EQ(std::get<std::unique_ptr<StudentModel>>(hair)->height(), 32u);
  EXPECT_EQ(static_cast<test::FakeStudent&>(*std::get<std::unique_ptr<StudentModel>>(hair)).runs, 10) << "warm-up";
  EXPECT_TRUE(std::holds_alternative<NothingPending>(take_student(engine->hair_model)));

  // A running face model (already taken by the pipeline) can be removed: the clear is pending.
  ASSERT_TRUE(engine->set_face_model(std::filesystem::path("face.onnx")));
  StudentSlot running = take_student(engine->face_model);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<StudentModel>>(running));
  ASSERT_TRUE(engine->set_face_model(std::nullopt));
  EXPECT_TRUE(std::holds_alternative<Cleared>(take_student(engine->face_model)));
}

TEST_F(EngineFixture, FailedLoadOrWarmUpInstallsNothing) {
  ASSERT_TRUE(engine->set_hair_model(std::nullopt));
  fakes.student_fail_on_run = 5;
  auto warm = engine->set_hair_model(std::filesystem::path("hair.onnx"));
  ASSERT_FALSE(warm);
  EXPECT_EQ(warm.error(), "student failed on run 5");
  EXPECT_EQ(fakes.students_alive.load(), 0) << "the model is released";
  EXPECT_TRUE(std::holds_alternative<Cleared>(take_student(engine->hair_model))) << "the slot is as it was";

  fakes.student_fail_on_run = 0;
  fakes.student_load_fails = true;
  auto load = engine->set_face_model(std::filesystem::path("face.onnx"));
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error(), "can't load face.onnx");
  EXPECT_TRUE(std::holds_alternative<NothingPending>(take_student(engine->face_model)));
}

TEST_F(EngineFixture, MissingEyeModelKeepsTheOldOne) {
  ASSERT_TRUE(engine->set_eye_model(test::kModels / "eye_t_flow.onnx"));
  ASSERT_TRUE(engine->eye_model.lock().value()->has_value());
  auto missing = engine->set_eye_model(test::kModels / "no_such_eye.onnx");
  EXPECT_FALSE(missing);
  EXPECT_TRUE(engine->eye_model.lock().value()->has_value());
  ASSERT_TRUE(engine->set_eye_model(std::nullopt));
  EXPECT_FALSE(engine->eye_model.lock().value()->has_value());
}

TEST_F(EngineFixture, TrackStillChecksTheSizeAndFindsNoFaceInOnePass) {
  auto tracker = load_face_models(test::kModels);
  ASSERT_TRUE(tracker) << tracker.error().message;
  std::vector<uint8_t> short_picture(640 * 480 * 4 - 1);
  auto refused = engine->track_still(*tracker, short_picture, 640, 480);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "640x480 RGBA needs 1228800 bytes, got 1228799");
  auto huge = engine->track_still(*tracker, short_picture, 0x80000000u, 0x80000000u);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "2147483648x2147483648 RGBA needs 18446744073709551616 bytes, got 1228799")
      << "computed without wrapping";
  Frame blank = test::uniform_frame(64, 48, 4, {0, 0, 0});
  auto none = engine->track_still(*tracker, blank.pixels, 64, 48);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_FALSE(tracker->has_roi) << "the tracker is reset afterwards";
}

TEST_F(EngineFixture, FrameOutScalesToTheWidthLimit) {
  struct Case {
    uint64_t width, height, channels;
    uint32_t limit;
    uint32_t out_width, out_height;
  };
  const Case cases[] = {
      {1920, 1080, 4, 640, 640, 360},
      {1280, 720, 4, 1280, 1280, 720},
      {1280, 720, 3, 1280, 1280, 720},
      {3, 2, 4, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " at " << c.limit);
    std::vector<PreviewFrame> got;
    engine->set_preview_sink(c.limit,
                             std::make_shared<const PreviewCallback>([&](PreviewFrame f) { got.push_back(f); }));
    auto frame = std::make_shared<const Frame>(test::uniform_frame(c.width, c.height, c.channels, {9, 8, 7}));
    put_frame_out(*engine, frame, 123.5);
    frame_out_once(*engine);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].width, c.out_width);
    EXPECT_EQ(got[0].height, c.out_height);
    EXPECT_EQ(got[0].t_ms, 123.5);
    ASSERT_EQ(got[0].pixels->size(), uint64_t{c.out_width} * c.out_height * 4);
    EXPECT_EQ((*got[0].pixels)[0], 9);
    EXPECT_EQ((*got[0].pixels)[3], 255);
    EXPECT_EQ((*engine->frame_out_slot.lock())->processed, nullptr) << "the slot is emptied";
  }
}

TEST_F(EngineFixture, FrameOutWithoutSinkDropsAndNewestWins) {
  put_frame_out(*engine, std::make_shared<const Frame>(test::uniform_frame(4, 4, 4, {1, 1, 1})), 1);
  frame_out_once(*engine);  // no sink: taken and dropped
  std::vector<double> times;
  engine->set_preview_sink(640,
                           std::make_shared<const PreviewCallback>([&](PreviewFrame f) { times.push_back(f.t_ms); }));
  put_frame_out(*engine, std::make_shared<const Frame>(test::uniform_frame(4, 4, 4, {1, 1, 1})), 2);
  put_frame_out(*engine, std::make_shared<const Frame>(test::uniform_frame(4, 4, 4, {1, 1, 1})), 3);
  frame_out_once(*engine);
  EXPECT_EQ(times, (std::vector<double>{3}));
}

TEST_F(EngineFixture, SetFlagWakesAWaiter) {
  std::latch waiting(1);
  std::thread waiter([&] {
    auto guard = engine->status.lock().value();
    waiting.count_down();
    (void)guard.lock().wait(engine->wake, [&] { return guard->preview_on; });
  });
  waiting.wait();
  engine->set_flag(true);
  waiter.join();
  EXPECT_TRUE((*engine->status.lock())->preview_on);
}

TEST_F(EngineFixture, ReportCarriesTheCameraStatus) {
  engine->status.lock().value()->camera_status = CameraStatus::failed("x");
  *engine->vcam_found.lock().value() = "Vesmor Camera";
  EngineHealth health = timings_report(*engine);
  EXPECT_EQ(health.camera_status, CameraStatus::failed("x"));
  EXPECT_TRUE(health.vcam_connected);
  EXPECT_EQ(health.stages.size(), 9u);
}

}  // namespace
}  // namespace vz::engine
