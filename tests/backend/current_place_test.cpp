// The product backend's current place: stills from the snapshot slot as the engine's frame
// listener fills it, the face the frame observer saw, the place model handed in, and the cached
// coverage.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vz/backend/real_backend.h"
#include "vz/collect/cloud/coverage.h"
#include "vz/collect/places/place_views.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vz::backend::BackendSetup;
using vz::backend::PlaceRecord;
using vz::backend::RealBackend;
using namespace vz::collect;

// Cell k's token lies along axis k, so the room vector tells which cells the person left free.
std::shared_ptr<const PlaceModel> axis_model() {
  return std::make_shared<const PlaceModel>([](const PlaceFrame&) -> std::expected<PlaceTokens, PlaceError> {
    PlaceTokens tokens{std::vector<float>(kPlaceDim, 0.0f), std::vector<float>(kPlaceCells * kPlaceDim, 0.0f)};
    for (std::size_t k = 0; k < kPlaceCells; ++k) tokens.cells[k * kPlaceDim + k] = 1.0f;
    return tokens;
  });
}

std::vector<float> room_of(const std::optional<PlaceBox>& face) {
  std::vector<float> tokens(kPlaceCells * kPlaceDim, 0.0f);
  for (std::size_t k = 0; k < kPlaceCells; ++k) tokens[k * kPlaceDim + k] = 1.0f;
  return *place_room_pool(tokens, face);
}

const PlaceBox kFace{0.40f, 0.20f, 0.60f, 0.50f};

struct CurrentPlaceProduct : testing::Test {
  CurrentPlaceProduct() {
    auto [command_tx, command_rx] = vz::core::channel<RecorderMsg>(kCommandChannelCapacity);
    auto [audio_tx, audio_rx] = vz::core::channel<AudioMsg>(kAudioChannelCapacity);
    commands.emplace(std::move(command_rx));
    audio.emplace(std::move(audio_rx));
    BackendSetup setup;
    setup.recorder = Recorder::over_channels(std::move(command_tx), std::move(audio_tx));
    setup.cloud.cloud = Cloud::open_for_tests("http://127.0.0.1:9", dir.path(), CloudLimits{});
    setup.cloud.recordings = dir.path() / "recordings";
    fs::create_directories(setup.cloud.recordings);  // the recorder's root
    setup.cloud.hooks.t = [](std::string_view id) { return "t:" + std::string(id); };
    setup.still_wait = 150ms;
    setup.still_gap = 1ms;
    recorder = setup.recorder;
    cloud = setup.cloud.cloud;
    backend = std::make_unique<RealBackend>(std::move(setup));
    // Centroids for the room beside the face box and beside the default box.
    Coverage coverage;
    coverage.place_centroids = std::vector<Centroid>{{"beside-face", room_of(kFace), 0.001f},
                                                     {"beside-default", room_of(std::nullopt), 0.001f}};
    vz::test::write_text(cloud->coverage_file, write_coverage(coverage));
  }
  ~CurrentPlaceProduct() override {
    serving = false;
    if (camera.joinable()) camera.join();
  }
  // Serves every still request with a grey picture, as the frame listener does, up to `count`.
  void start_camera(int count = 1000) {
    camera = std::thread([this, count] {
      std::vector<std::uint8_t> rgba(64 * 36 * 4, 128);
      int served = 0;
      while (serving && served < count) {
        if (backend->snapshot_slot()->requested.load()) {
          vz::backend::offer_snapshot(*backend->snapshot_slot(), vz::engine::FrameView{rgba, 0.0, 64, 36});
          ++served;
        }
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  void see_face(std::chrono::steady_clock::duration ago) {
    auto& shared = recorder->shared();
    std::lock_guard lock(shared.face_mutex);
    shared.face = FaceObservation{std::chrono::steady_clock::now() - ago, {kFace.x0, kFace.y0, kFace.x1, kFace.y1}};
  }

  vz::test::TempDir dir;
  std::optional<vz::core::ChannelReceiver<RecorderMsg>> commands;
  std::optional<vz::core::ChannelReceiver<AudioMsg>> audio;
  std::shared_ptr<Recorder> recorder;
  std::shared_ptr<Cloud> cloud;
  std::unique_ptr<RealBackend> backend;
  std::atomic<bool> serving = true;
  std::thread camera;
};

TEST_F(CurrentPlaceProduct, NoModelThenNoCameraThenAPlace) {
  EXPECT_EQ(backend->current_place(), std::unexpected(std::string("the place model isn't here yet")));
  backend->place_model_cell()->set(axis_model());
  backend->place_model_cell()->set(nullptr);  // the first one stays

  // The engine is stopped: nobody fills the slot within the wait.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(backend->current_place(), std::unexpected(std::string("t:cloud-camera-off")));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 150ms);

  start_camera();
  see_face(500ms);
  testing::internal::CaptureStderr();
  EXPECT_EQ(backend->current_place(), (PlaceRecord{"beside-face", true}));
  see_face(2500ms);  // too old: the default box
  EXPECT_EQ(backend->current_place(), (PlaceRecord{"beside-default", true}));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "Vesmor: place: beside-face at 0.000\nVesmor: place: beside-default at 0.000\n");
  EXPECT_EQ(Views::load(dir.path() / "recordings" / kPlaceViewsFile).views.size(), 2u);
}

TEST_F(CurrentPlaceProduct, OneStillIsEnough) {
  backend->place_model_cell()->set(axis_model());
  start_camera(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(backend->current_place(), (PlaceRecord{"beside-default", true}));
  testing::internal::GetCapturedStderr();
}

}  // namespace
