#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixtures.h"
#include "vz/engine/face_tracker.h"
#include "vz/engine/inference.h"
#include "vz/test/temp_dir.h"

namespace vz::engine {
namespace {

namespace fs = std::filesystem;
const fs::path kCases = VZ_FACE_OP_CASES;
const fs::path kFaceModels = VZ_FACE_MODELS_DIR;

std::vector<float> read_floats(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// Each line of cases.txt: "<name> <input shape, comma-separated> <output value count>"; the converted
// graph <name>.onnx maps "x" = <name>.in to "y", which numpy worked out by hand as <name>.out.
TEST(FaceModelConversion, EveryOperatorCaseAgreesWithItsHandComputedResult) {
  std::ifstream list(kCases / "cases.txt");
  ASSERT_TRUE(list) << kCases;
  int cases = 0;
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    std::string name, shape_text;
    size_t count = 0;
    fields >> name >> shape_text >> count;
    SCOPED_TRACE(name);
    std::vector<int64_t> shape;
    std::istringstream dims(shape_text);
    for (std::string d; std::getline(dims, d, ',');) shape.push_back(std::stoll(d));
    auto session = open_session(kCases / (name + ".onnx"), ExecProvider::kCpu, std::nullopt);
    ASSERT_TRUE(session) << session.error().message;
    const std::vector<float> x = read_floats(kCases / (name + ".in"));
    const std::vector<float> want = read_floats(kCases / (name + ".out"));
    ASSERT_EQ(want.size(), count);
    const ort::TensorInput input{"x", x, shape};
    const std::string output = "y";
    auto run = session->run(std::span(&input, 1), std::span(&output, 1));
    ASSERT_TRUE(run) << run.error().message;
    auto y = (*run)[0].float_tensor();
    ASSERT_TRUE(y) << y.error().message;
    ASSERT_EQ(y->data.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_NEAR(y->data[i], want[i], 1e-5) << "value " << i;
    }
    ++cases;
  }
  EXPECT_GE(cases, 20);  // every operator kind of both face models, the custom ones included
}

TEST(FaceModelConversion, ConvertedModelsMeetTheTrackerContracts) {
  auto tracker = load_face_models(kFaceModels);
  ASSERT_TRUE(tracker) << tracker.error().message;
  EXPECT_EQ(tracker->anchors.size(), kDetectorAnchors);
}

TEST(FaceModelConversion, AModelOffContractGivesTheLoadErrorNamingFileAndFault) {
  struct Case {
    const char* detector;  // stand-ins copied in under the product's file names
    const char* landmarks;
    const char* failing;
    const char* fault;
  };
  const Case cases[] = {
      {"face_landmarks_detector.onnx", "face_landmarks_detector.onnx", "face_detector.onnx", "no input \"input\""},
      {"face_detector_short_scores.onnx", "face_landmarks_detector.onnx", "face_detector.onnx",
       "\"classificators\" is [1, 895, 1], fewer than 896 values"},
      {"face_detector.onnx", "face_detector.onnx", "face_landmarks_detector.onnx", "no input \"input_12\""},
      {"face_detector.onnx", "face_landmarks_short_points.onnx", "face_landmarks_detector.onnx",
       "fewer than 1434 values"},
      {"face_detector.onnx", "face_landmarks_no_presence.onnx", "face_landmarks_detector.onnx", "\"Identity_1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.detector) + " " + c.landmarks);
    vz::test::TempDir dir;
    fs::copy_file(test::kModels / c.detector, dir.path() / "face_detector.onnx");
    fs::copy_file(test::kModels / c.landmarks, dir.path() / "face_landmarks_detector.onnx");
    auto tracker = load_face_models(dir.path());
    ASSERT_FALSE(tracker);
    EXPECT_EQ(tracker.error().message.rfind((dir.path() / c.failing).string() + ": ", 0), 0u)
        << tracker.error().message;
    EXPECT_NE(tracker.error().message.find(c.fault), std::string::npos) << tracker.error().message;
  }
}

}  // namespace
}  // namespace vz::engine
