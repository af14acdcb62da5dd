// The camera and look operations of the backend: the camera choice, the student models, the still
// pictures from a running engine and the still render.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdlib>
#include <latch>
#include <limits>
#include <thread>

#include "backend_fixture.h"
#include "vz/core/fluent.h"

namespace vz::backend {
namespace {

std::pair<int, int> jpeg_size(const std::vector<uint8_t>& jpeg) {
  tjhandle handle = tjInitDecompress();
  int w = 0, h = 0, subsampling = 0, colorspace = 0;
  EXPECT_EQ(tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &w, &h, &subsampling, &colorspace), 0);
  tjDestroy(handle);
  return {w, h};
}

struct CameraOps : BackendFixture {
  // A backend playing a generated clip with the window open, so frames flow.
  std::unique_ptr<RealBackend> playing(const std::string& source, BackendSetup setup = {}) {
    const fs::path file = dir.path() / ("clip" + std::to_string(clips++) + ".mkv");
    EXPECT_EQ(engine::test::make_video(file, source, 60), "");
    BackendSetup base = base_setup("file:" + file.string());
    base.face_analysis = setup.face_analysis ? setup.face_analysis : base.face_analysis;
    auto backend = std::make_unique<RealBackend>(std::move(base));
    backend->set_window_open(true);
    backend->start_engine_if_stopped();
    auto running = backend->engine();
    EXPECT_TRUE(running);
    // Frames flow once the file's reader delivers.
    for (int i = 0; running && i < 2000 && (*(*running)->timing_window.lock())->empty(); ++i) {
      std::this_thread::sleep_for(5ms);
    }
    return backend;
  }
  int clips = 0;
};

constexpr const char* kBright = "color=c=0xB4B4B4:s=128x96:r=30";
constexpr const char* kBlack = "color=c=black:s=128x96:r=30";

TEST_F(CameraOps, SelectCameraEdges) {
  auto backend = make("b");
  // Before the start: the not-started text, but the choice is kept.
  EXPECT_EQ(backend->select_camera(std::string("a")).error(), kNotStartedText);
  EXPECT_EQ(backend->configuration().camera, "a");
  // A file is never chosen from outside: the configuration stays.
  EXPECT_EQ(backend->select_camera(std::string("file:x")).error(), "cloud-no-camera");
  EXPECT_EQ(backend->configuration().camera, "a");

  backend->start_engine_if_stopped();
  auto running = backend->engine();
  ASSERT_TRUE(running);
  EXPECT_EQ(backend->select_camera(std::string("nope")).error(), "no camera with id nope");
  EXPECT_EQ((*(*running)->status.lock())->camera, std::optional<std::string>("a")) << "the engine is untouched";
  ASSERT_TRUE(backend->select_camera(std::string("b")));
  EXPECT_EQ((*(*running)->status.lock())->camera, std::optional<std::string>("b"));
  EXPECT_EQ(announced.back(), "Cam B");
  // An empty id is the default camera, chosen without looking at the list.
  capture->device_list.clear();
  ASSERT_TRUE(backend->select_camera(std::string("")));
  EXPECT_EQ((*(*running)->status.lock())->camera, std::nullopt);
  EXPECT_EQ(backend->configuration().camera, std::optional<std::string>(""));
  EXPECT_EQ(backend->select_camera(std::string("b")).error(), "no camera with id b");
}

TEST_F(CameraOps, SelectCameraAfterAFailedStartStartsAgain) {
  fs::remove(models() / "head_n.onnx");
  auto backend = make();
  backend->start_engine_if_stopped();
  const std::string first = backend->engine().error();
  // Still broken, now for another reason: the new text comes back.
  fs::remove(models() / "face_detector.onnx");
  fs::copy_file(engine::test::kModels / "head_n.onnx", models() / "head_n.onnx");
  auto again = backend->select_camera(std::string("b"));
  ASSERT_FALSE(again);
  EXPECT_NE(again.error(), first);
  EXPECT_EQ(again.error(), backend->engine().error());
  // Mended: the selection starts the engine on the chosen camera.
  fs::copy_file(engine::test::kModels / "face_detector.onnx", models() / "face_detector.onnx");
  ASSERT_TRUE(backend->select_camera(std::string("b")));
  EXPECT_EQ((*backend->engine())->config.camera, std::optional<std::string>("b"));
}

TEST_F(CameraOps, ABrokenModelKeepsTheEarlierOneInTheEngineAndTheConfiguration) {
  auto backend = make();
  EXPECT_EQ(backend->set_hair_model(fs::path("h1.onnx")).error(), kNotStartedText);
  EXPECT_FALSE(backend->configuration().hair_model_path);
  backend->start_engine_if_stopped();
  ASSERT_TRUE(backend->set_hair_model(fs::path("h1.onnx")));
  ASSERT_TRUE(backend->set_face_model(fs::path("f1.onnx")));
  fakes.student_load_fails = true;
  EXPECT_EQ(backend->set_hair_model(fs::path("h2.onnx")).error(), "can't load h2.onnx");
  EXPECT_FALSE(backend->set_face_model(fs::path("f2.onnx")));
  EXPECT_EQ(backend->configuration().hair_model_path, "h1.onnx");
  EXPECT_EQ(backend->configuration().face_model_path, "f1.onnx");
  auto running = *backend->engine();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<engine::StudentModel>>(engine::take_student(running->hair_model)));
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<engine::StudentModel>>(engine::take_student(running->face_model)));
  fakes.student_load_fails = false;
  ASSERT_TRUE(backend->set_hair_model(std::nullopt));
  EXPECT_FALSE(backend->configuration().hair_model_path);
}

// A look's model that arrives while the camera engine isn't running is kept and loaded when it
// starts; another one given before the start replaces it.
TEST_F(CameraOps, AFaceModelGivenBeforeTheEngineStartsIsLoadedWhenItStarts) {
  auto backend = make();
  ASSERT_TRUE(backend->set_face_model(fs::path("f0.onnx")));
  ASSERT_TRUE(backend->set_face_model(fs::path("f1.onnx")));
  EXPECT_EQ(backend->configuration().face_model_path, "f1.onnx");
  backend->start_engine_if_stopped();
  auto running = backend->engine();
  ASSERT_TRUE(running) << running.error();
  EXPECT_TRUE(
      std::holds_alternative<std::unique_ptr<engine::StudentModel>>(engine::take_student((*running)->face_model)));
}

TEST_F(CameraOps, StillFaceOfALiveFace) {
  auto backend = playing(kBright);
  auto crop = backend->still_face();
  ASSERT_TRUE(crop) << crop.error();
  ASSERT_TRUE(*crop) << "the stand-in models see a face in a bright picture";
  const int n = (**crop).meta["size"].get<int>();
  EXPECT_GE(n, 1024);
  EXPECT_LE(n, 2048);
  EXPECT_EQ(jpeg_size((**crop).jpeg), std::make_pair(n, n));
  EXPECT_EQ((**crop).meta["frame_w"], 128);
  EXPECT_EQ((**crop).meta.begin().key(), "frame_w");
  // NaN never counts as turned; a face is found, so the answer is none and not an error.
  auto nan = backend->turned_still(std::numeric_limits<float>::quiet_NaN());
  ASSERT_TRUE(nan) << nan.error();
  EXPECT_FALSE(*nan);
}

TEST_F(CameraOps, StillFaceWithoutAFaceOrWithoutFrames) {
  auto black = playing(kBlack);
  auto none = black->still_face();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  black.reset();

  auto paused = make();  // window closed, no call: the camera thread sends no frames
  paused->start_engine_if_stopped();
  EXPECT_EQ(paused->still_face().error(), "cloud-camera-off");
  EXPECT_EQ(paused->face_analysis({}, 0).error(), "cloud-camera-off");
  EXPECT_EQ(make()->still_face().error(), kNotStartedText);
}

// A still and a face analysis asked at once while the camera runs: each gets the picture.
TEST_F(CameraOps, StillAndAnalysisAtTheSameTimeBothGetAPicture) {
  BackendSetup with;
  with.face_analysis = [](std::span<const uint8_t>, uint32_t, uint32_t, std::span<const std::array<float, 2>>,
                          const core::LookParams&,
                          uint32_t) -> std::expected<FaceAnalysis, std::string> { return FaceAnalysis{}; };
  auto backend = playing(kBright, with);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::latch both(2);
    std::expected<std::optional<FaceCrop>, std::string> still = std::unexpected("not asked");
    std::expected<FaceAnalysis, std::string> analysis = std::unexpected("not asked");
    std::thread asking_still([&] {
      both.arrive_and_wait();
      still = backend->still_face();
    });
    both.arrive_and_wait();
    analysis = backend->face_analysis({}, 0);
    asking_still.join();
    EXPECT_TRUE(still) << still.error();
    EXPECT_TRUE(analysis) << analysis.error();
  }
}

TEST_F(CameraOps, FaceAnalysisUsesAFreshFaceAndTracksOtherwise) {
  std::vector<std::vector<std::array<float, 2>>> calls;
  BackendSetup with;
  with.face_analysis = [&](std::span<const uint8_t>, uint32_t w, uint32_t h,
                           std::span<const std::array<float, 2>> points, const core::LookParams&,
                           uint32_t option) -> std::expected<FaceAnalysis, std::string> {
    EXPECT_EQ(w, 128u);
    EXPECT_EQ(h, 96u);
    EXPECT_EQ(option, 7u);
    calls.emplace_back(points.begin(), points.end());
    return FaceAnalysis{};
  };
  const std::vector<std::array<float, 2>> marker(478, {1.0f, 2.0f});
  auto put_face = [&](RealBackend& backend, std::chrono::steady_clock::duration age) {
    *backend.latest_face()->lock().value() = LatestFace{std::chrono::steady_clock::now() - age, marker};
  };

  // A black clip: the engine finds no face, so only the test's own face is ever fresh.
  auto black = playing(kBlack, with);
  put_face(*black, 0ms);
  auto fresh = black->face_analysis({}, 7);
  ASSERT_TRUE(fresh) << fresh.error();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], marker) << "a fresh face is used without tracking";
  put_face(*black, -5s);
  ASSERT_TRUE(black->face_analysis({}, 7)) << "a face stamped later than now counts as fresh";
  put_face(*black, 2s);
  EXPECT_EQ(black->face_analysis({}, 7).error(), "chat-no-face") << "an old face: the still is tracked";
  black.reset();

  auto bright = playing(kBright, with);
  put_face(*bright, 2s);
  ASSERT_TRUE(bright->face_analysis({}, 7));
  EXPECT_EQ(calls.back().size(), 478u);
  EXPECT_NE(calls.back(), marker);
  bright.reset();

  auto plain = playing(kBright);
  EXPECT_EQ(plain->face_analysis({}, 7).error(), kNoFaceAnalysisText);
}

// The still render on lavapipe.
struct StillGraph : BackendFixture {
  void SetUp() override {
    BackendFixture::SetUp();
    pin(kLavapipe);
  }
  void TearDown() override { pin(kLavapipe); }
  static void pin(const char* driver) {
    setenv("VK_DRIVER_FILES", driver, 1);
    setenv("VK_ICD_FILENAMES", driver, 1);
  }
  static StillPicture face_picture() {
    StillPicture still;
    still.side = 256;
    still.rgba.assign(256 * 256 * 4, 0);
    for (std::size_t i = 0; i < still.rgba.size(); i += 4) {
      still.rgba[i] = 200, still.rgba[i + 1] = 160, still.rgba[i + 2] = 140, still.rgba[i + 3] = 255;
    }
    const engine::FaceLandmarks face = engine::test::canonical_landmarks(128, 128, 120);
    for (std::size_t i = 0; i < 478; ++i) still.landmarks.push_back({face.x(i), face.y(i)});
    return still;
  }
  static constexpr const char* kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
};

TEST_F(StillGraph, NothingBeforeAStillAndTheSamePictureTwice) {
  auto backend = make();
  const core::LookParams look = {{"face.skin.smooth", 80}, {"makeup.lips.amount", 60}};
  auto nothing = backend->still_graph(look);
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_FALSE(*nothing);
  EXPECT_FALSE(backend->still_renderer_built());

  backend->set_still_for_test(face_picture());
  auto first = backend->still_graph(look);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  EXPECT_TRUE(first->value().starts_with("data:image/jpeg;base64,/9j/"));
  auto second = backend->still_graph(look);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**first, **second) << "nothing of the first still carries over";
  EXPECT_TRUE(backend->still_renderer_built());
}

TEST_F(StillGraph, WithoutAVulkanDriverTheStillIsDrawnOnTheProcessor) {
  pin("/nonexistent/none.json");
  auto backend = make();
  backend->set_still_for_test(face_picture());
  testing::internal::CaptureStderr();
  auto answer = backend->still_graph({{"face.skin.smooth", 80}});
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(*answer) << log;
  EXPECT_TRUE(answer->value().starts_with("data:image/jpeg;base64,/9j/"));
  EXPECT_EQ(log.find("didn't start"), std::string::npos) << log;
  EXPECT_TRUE(backend->still_renderer_built());
}

}  // namespace
}  // namespace vz::backend
