#pragma once
// A RealBackend over the stand-in models, the fake capture system (cameras "a" and "b") and the
// fake neighbours, in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_fixtures.h"
#include "fakes/fake_capture.h"
#include "fakes/fake_neighbours.h"
#include "vz/backend/real_backend.h"
#include "vz/test/temp_dir.h"

namespace vz::backend {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct BackendFixture : ::testing::Test {
  vz::test::TempDir dir;
  engine::test::FakeNeighbours fakes;
  std::shared_ptr<engine::test::FakeCaptureBackend> capture = std::make_shared<engine::test::FakeCaptureBackend>();
  std::vector<std::string> announced;
  fs::path models() const { return dir.path() / "models"; }

  void SetUp() override {
    fs::create_directories(models());
    for (const char* name : {"face_detector.onnx", "face_landmarks_detector.onnx", "head_n.onnx"}) {
      fs::copy_file(engine::test::kModels / name, models() / name);
    }
    capture->device_list = {{"a", "Cam A", false}, {"b", "Cam B", false}};
    capture->default_id = "a";
  }
  BackendSetup base_setup(std::optional<std::string> camera = std::nullopt) {
    BackendSetup setup;
    setup.models_dir = models();
    setup.cache_dir = dir.path() / "cache";
    setup.camera = std::move(camera);
    setup.capture_backend = capture;
    setup.neighbours = fakes.make();
    setup.waits.paused = 10ms;
    setup.waits.retry = 10ms;
    setup.announce_to_recorder = [this](std::string name) { announced.push_back(std::move(name)); };
    return setup;
  }
  std::unique_ptr<RealBackend> make(std::optional<std::string> camera = std::nullopt) {
    return std::make_unique<RealBackend>(base_setup(std::move(camera)));
  }
};

}  // namespace vz::backend
