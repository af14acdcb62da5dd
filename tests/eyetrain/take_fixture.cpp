#include "take_fixture.h"

#include <unistd.h>

#include <cmath>
#include <fstream>

#include "engine_fixtures.h"
#include "vz/engine/eye_take.h"

namespace vz::eyetrain::testing {

namespace fs = std::filesystem;

namespace {

const fs::path kModels = VZ_TEST_MODELS_DIR;

void set(std::vector<float>& l, std::size_t i, float x, float y) { l[2 * i] = x, l[2 * i + 1] = y; }

}  // namespace

std::vector<float> eye_landmarks(float open, float iris_dx) {
  std::vector<float> l = engine::test::canonical_landmarks(125, 110, 120).points;
  const float centres[2] = {100, 150};
  const std::size_t corners[2][2] = {{33, 133}, {263, 362}}, lids[2][2] = {{159, 145}, {386, 374}};
  for (int e = 0; e < 2; ++e) {
    set(l, corners[e][0], centres[e] - 5, 100);
    set(l, corners[e][1], centres[e] + 5, 100);
    set(l, lids[e][0], centres[e], 100 - 5 * open);
    set(l, lids[e][1], centres[e], 100 + 5 * open);
  }
  set(l, 468, centres[0] + iris_dx, 100);
  set(l, 473, centres[1] + iris_dx, 100);
  return l;
}

std::string write_eye_take(const fs::path& eyes) {
  // Lossless in Matroska; the reader goes by the content, not the name.
  if (auto made = engine::test::make_video(eyes / "take.mkv", "testsrc2=size=320x240:rate=30", 180); !made.empty()) {
    return made;
  }
  fs::rename(eyes / "take.mkv", eyes / "take.mp4");
  engine::Take take;
  take.w = 320;
  take.h = 240;
  take.end_ms = 6000;
  take.segs = {{0, 2000, engine::SegKind::kCamera, std::nullopt},
               {2000, 4000, engine::SegKind::kTurn, std::nullopt},
               {4000, 6000, engine::SegKind::kScreen, std::nullopt}};
  const std::vector<float> l = eye_landmarks();
  for (int i = 0; i < 180; ++i) take.frames.push_back({std::floor(i * 1000.0 / 30.0), l});
  std::ofstream(eyes / "take.json") << engine::take_json(take);
  return {};
}

void copy_eye_models(const fs::path& models, const std::string& pack) {
  const auto copy = [](const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  };
  for (const char* f : {"face_detector.onnx", "face_landmarks_detector.onnx"}) copy(kModels / f, models / f);
  for (const char* f : {"eye_template.onnx", "eye_contact.onnx"}) copy(kModels / "eyetrain" / f, models / f);
  copy(kModels / "eyetrain" / pack, models / "eye_personal.safetensors");
}

fs::path kept_take_folder(const std::string& name) {
  const fs::path root = fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "eyes");
  fs::create_directories(root / "models");
  copy_eye_models(root / "models");
  if (!write_eye_take(root / "eyes").empty()) return {};
  return root;
}

}  // namespace vz::eyetrain::testing
