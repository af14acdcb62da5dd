#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "engine_fixtures.h"
#include "vz/engine/eye_model.h"
#include "vz/engine/face_tracker.h"
#include "vz/engine/inference.h"
#include "vz/test/temp_dir.h"

namespace vz::engine {
namespace {

namespace fs = std::filesystem;
using test::kModels;

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::string hash8_of(const fs::path& dir) {
  static const std::regex form(R"(^(.*)-([0-9a-f]{8})\.coreml-(.*)$)");
  std::smatch m;
  const std::string name = dir.filename().string();
  if (!std::regex_match(name, m, form)) return "bad form: " + name;
  return m[2];
}

TEST(ExecProvider, SpellingsRoundTripAndNothingElseParses) {
  const std::pair<ExecProvider, const char*> rows[] = {
      {ExecProvider::kCpu, "cpu"},
      {ExecProvider::kCoremlAll, "coreml-all"},
      {ExecProvider::kCoremlGpu, "coreml-gpu"},
      {ExecProvider::kCoremlAne, "coreml-ane"},
      {ExecProvider::kCoremlCpu, "coreml-cpu"},
  };
  for (const auto& [provider, text] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(spelling(provider), text);
    EXPECT_EQ(parse_exec_provider(text), provider);
  }
  for (const char* bad : {"", "CPU", "coreml", "coreml-nn-gpu", "cpu "}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_exec_provider(bad));
  }
}

TEST(ExecProvider, CoremlDescriptionListsItsOptionsInOrder) {
  EXPECT_FALSE(coreml_options(ExecProvider::kCpu, "/c"));
  const std::pair<ExecProvider, const char*> units[] = {{ExecProvider::kCoremlAll, "ALL"},
                                                        {ExecProvider::kCoremlGpu, "CPUAndGPU"},
                                                        {ExecProvider::kCoremlAne, "CPUAndNeuralEngine"},
                                                        {ExecProvider::kCoremlCpu, "CPUOnly"}};
  for (const auto& [provider, unit] : units) {
    SCOPED_TRACE(unit);
    auto d = coreml_options(provider, "/cache/x-12345678.coreml-gpu");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, "CoreML");
    EXPECT_TRUE(d->fail_on_error);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"ModelFormat", "MLProgram"},
        {"RequireStaticInputShapes", "1"},
        {"MLComputeUnits", unit},
        {"SpecializationStrategy", "FastPrediction"},
        {"ModelCacheDirectory", "/cache/x-12345678.coreml-gpu"}};
    EXPECT_EQ(d->options, want);
  }
}

class CacheDirTest : public testing::Test {
 protected:
  vz::test::TempDir dir_;
  fs::path model_ = dir_.path() / "models" / "face_detector.onnx";
  fs::path root_ = dir_.path() / "cache";
  void SetUp() override {
    fs::create_directories(model_.parent_path());
    vz::test::write_text(model_, "model bytes");
  }
};

TEST_F(CacheDirTest, WithoutARootTheFolderSitsBesideTheModel) {
  EXPECT_EQ(model_cache_dir("/m/face_detector.onnx", "cpu", std::nullopt), fs::path("/m/face_detector.coreml-cpu"));
  EXPECT_EQ(model_cache_dir("/m/selfie_multiclass.onnx", "coreml-nn-gpu", std::nullopt),
            fs::path("/m/selfie_multiclass.coreml-coreml-nn-gpu"));
}

TEST_F(CacheDirTest, NameCarriesStemHashAndSpelling) {
  const fs::path dir = model_cache_dir(model_, "coreml-nn-gpu", root_);
  EXPECT_EQ(dir.parent_path(), root_);
  EXPECT_TRUE(dir.filename().string().starts_with("face_detector-"));
  EXPECT_TRUE(dir.filename().string().ends_with(".coreml-coreml-nn-gpu"));
  EXPECT_EQ(hash8_of(dir).size(), 8u);
  // The same file gives the same folder; another spelling only changes the ending.
  EXPECT_EQ(model_cache_dir(model_, "coreml-nn-gpu", root_), dir);
  EXPECT_EQ(hash8_of(model_cache_dir(model_, "coreml-ane", root_)), hash8_of(dir));
}

TEST_F(CacheDirTest, SymbolicLinkAndRealPathShareTheHash) {
  const fs::path link = dir_.path() / "other.onnx";
  fs::create_symlink(model_, link);
  const fs::path via_link = model_cache_dir(link, "coreml-gpu", root_);
  const fs::path direct = model_cache_dir(model_, "coreml-gpu", root_);
  EXPECT_EQ(hash8_of(via_link), hash8_of(direct));
  EXPECT_TRUE(via_link.filename().string().starts_with("other-")) << via_link;  // stem from the path as given
}

TEST_F(CacheDirTest, ChangedFileGetsANewHash) {
  const std::string before = hash8_of(model_cache_dir(model_, "coreml-gpu", root_));
  fs::last_write_time(model_, fs::last_write_time(model_) - std::chrono::seconds(90));
  const std::string touched = hash8_of(model_cache_dir(model_, "coreml-gpu", root_));
  EXPECT_NE(before, touched);
  vz::test::write_text(model_, "model bytes, longer");
  fs::last_write_time(model_, fs::last_write_time(model_) - std::chrono::seconds(90));
  EXPECT_NE(hash8_of(model_cache_dir(model_, "coreml-gpu", root_)), touched);
}

TEST_F(CacheDirTest, UnreadableFileAndEmptyNameStillGetAFolder) {
  const fs::path missing = model_cache_dir(dir_.path() / "gone.onnx", "coreml-gpu", root_);
  EXPECT_TRUE(missing.filename().string().starts_with("gone-"));
  EXPECT_EQ(hash8_of(missing).size(), 8u);
  const fs::path no_name = model_cache_dir("/m/", "cpu", root_);
  EXPECT_TRUE(no_name.filename().string().starts_with("-")) << no_name;
  EXPECT_EQ(model_cache_dir(dir_.path() / ".hidden", "cpu", root_).filename().string().substr(0, 8), ".hidden-");
  // Bytes that are not UTF-8 are replaced, not passed on.
  const fs::path odd = model_cache_dir(dir_.path() /
                                           "a\xff"
                                           "b.onnx",
                                       "cpu", root_);
  EXPECT_TRUE(
      odd.filename().string().starts_with("a\xEF\xBF\xBD"
                                          "b-"))
      << odd;
}

TEST_F(CacheDirTest, CpuNeverMakesAFolder) {
  auto session = open_session(kModels / "identity.onnx", ExecProvider::kCpu, root_);
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_FALSE(fs::exists(kModels / "identity.coreml-cpu"));
}

TEST_F(CacheDirTest, CoremlOpenRunsOnTheCpuAndSaysSoOnce) {
  const fs::path model = dir_.path() / "identity.onnx";
  fs::copy_file(kModels / "identity.onnx", model);
  testing::internal::CaptureStderr();
  auto first = open_session(model, ExecProvider::kCoremlAne, root_);
  auto second = open_session(model, ExecProvider::kCoremlGpu, std::nullopt);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(count_of(log, "CoreML"), 1u) << log;
  EXPECT_EQ(count_of(log, "CPUAndNeuralEngine"), 1u) << log;
  EXPECT_TRUE(fs::is_directory(model_cache_dir(model, "coreml-ane", root_)));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "identity.coreml-coreml-gpu"));

  const std::vector<float> x = {3.0f, 4.0f};
  const std::vector<ort::TensorInput> inputs = {{"x", x, {2}}};
  const std::vector<std::string> outputs = {"y"};
  auto run = first->run(inputs, outputs);
  ASSERT_TRUE(run) << run.error().message;
  auto y = (*run)[0].float_tensor();
  ASSERT_TRUE(y);
  EXPECT_EQ(std::vector<float>(y->data.begin(), y->data.end()), x);
}

TEST_F(CacheDirTest, CacheFolderThatCannotBeMadeFailsTheOpen) {
  vz::test::write_text(root_, "a file where the cache root should be");
  auto session = open_session(kModels / "identity.onnx", ExecProvider::kCoremlGpu, root_);
  ASSERT_FALSE(session);
  EXPECT_NE(session.error().message.find(root_.string()), std::string::npos) << session.error().message;
}

TEST(ExecProvider, OtherProvidersGoToTheRuntime) {
  auto options = ort::SessionOptions::create();
  ASSERT_TRUE(options);
  ProviderDescription unknown{"NoSuchProvider", {{"key", "value"}}, true};
  auto r = apply_provider(*options, unknown);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
  unknown.fail_on_error = false;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(apply_provider(*options, unknown));
  EXPECT_EQ(count_of(testing::internal::GetCapturedStderr(), "NoSuchProvider is not available"), 1u);
}

TEST(LoadEyeModel, FindsInputTAndOutputFlowByWholeName) {
  struct Case {
    const char* file;
    bool has_t, has_flow;
  };
  for (const Case& c : {Case{"eye_t_flow.onnx", true, true}, Case{"eye_t_extra_flows.onnx", false, false},
                        Case{"identity.onnx", false, false}}) {
    SCOPED_TRACE(c.file);
    auto eye = load_eye_model(kModels / c.file, ExecProvider::kCpu, std::nullopt);
    ASSERT_TRUE(eye) << eye.error().message;
    EXPECT_EQ(eye->has_t, c.has_t);
    EXPECT_EQ(eye->has_flow, c.has_flow);
    EXPECT_EQ(eye->target, (std::array<float, 4>{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(eye->patches.size(), 49152u);
    EXPECT_FALSE(eye->last_t);
    EXPECT_EQ(eye->strength, 0.0f);
  }
}

TEST(LoadEyeModel, MissingModelLogsTheProviderAndReturnsTheCpuError) {
  vz::test::TempDir dir;
  const fs::path missing = dir.path() / "eye_contact.onnx";
  testing::internal::CaptureStderr();
  auto eye = load_eye_model(missing, ExecProvider::kCoremlGpu, dir.path() / "cache");
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(eye);
  EXPECT_TRUE(eye.error().message.starts_with(missing.string() + ": ")) << eye.error().message;
  EXPECT_EQ(count_of(log, "Vesmor: the eye model on coreml-gpu failed ("), 1u) << log;
  EXPECT_EQ(count_of(log, "); on the CPU instead\n"), 1u) << log;
}

TEST(LoadFaceModels, AnchorsAndInitialState) {
  auto tracker = load_face_models(kModels);
  ASSERT_TRUE(tracker) << tracker.error().message;
  ASSERT_EQ(tracker->anchors.size(), 896u);
  EXPECT_EQ(tracker->anchors[0], (std::array<float, 2>{0.03125f, 0.03125f}));
  EXPECT_EQ(tracker->anchors[1], (std::array<float, 2>{0.03125f, 0.03125f}));
  EXPECT_EQ(tracker->anchors[512], (std::array<float, 2>{0.0625f, 0.0625f}));
  EXPECT_EQ(tracker->anchors[895], (std::array<float, 2>{0.9375f, 0.9375f}));
  EXPECT_FALSE(tracker->has_roi);
  EXPECT_FALSE(tracker->smoothed);
  EXPECT_FALSE(tracker->last_time_ns);
  EXPECT_EQ(tracker->min_cutoff, 0.05);
  EXPECT_EQ(tracker->beta, 80.0);
  EXPECT_EQ(tracker->d_cutoff, 1.0);
  EXPECT_EQ(tracker->rate, 30.0);
  EXPECT_EQ(tracker->default_rate, 30.0);
  EXPECT_EQ(tracker->score_threshold, 0.5);
  EXPECT_EQ(tracker->presence_threshold, 0.5);
}

TEST(LoadFaceModels, MissingModelNamesItsPath) {
  vz::test::TempDir dir;
  fs::copy_file(kModels / "face_detector.onnx", dir.path() / "face_detector.onnx");
  auto tracker = load_face_models(dir.path());
  ASSERT_FALSE(tracker);
  EXPECT_TRUE(tracker.error().message.starts_with((dir.path() / "face_landmarks_detector.onnx").string() + ": "))
      << tracker.error().message;
}

}  // namespace
}  // namespace vz::engine
