// Self-check of our declaration of the ONNX Runtime interface against the shipped library: a slot
// taken from the wrong index would crash or answer nonsense here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vz/ort/ort.h"

namespace {

namespace ort = vz::ort;
const std::filesystem::path kModels = VZ_TEST_MODELS_DIR;

ort::Session open(const std::filesystem::path& model) {
  auto options = ort::SessionOptions::create();
  EXPECT_TRUE(options) << options.error().message;
  auto session = ort::Session::create(model, *options);
  EXPECT_TRUE(session) << session.error().message;
  return session ? std::move(*session) : ort::Session();
}

TEST(OrtSelfCheck, LibraryAnswersThroughOurTable) {
  auto api = ort::load_api();
  ASSERT_TRUE(api) << api.error().message;
  EXPECT_EQ(ort::version_string(), "1.30.0");
  const std::string build_info = (*api)->GetBuildInfoString();
  EXPECT_TRUE(build_info.starts_with("ORT Build Info")) << build_info;

  vz::ort::c::OrtStatus* status = (*api)->CreateStatus(vz::ort::c::kFail, "probe");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ((*api)->GetErrorCode(status), vz::ort::c::kFail);
  EXPECT_STREQ((*api)->GetErrorMessage(status), "probe");
  auto checked = ort::check(status, "context");  // takes ownership and releases it
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "context: probe");
}

TEST(OrtSelfCheck, IdentityModelEchoesItsInput) {
  ort::Session session = open(kModels / "identity.onnx");
  const std::vector<float> x = {1.5f, -2.0f, 0.0f, 1e30f, 7.25f};
  const std::vector<ort::TensorInput> inputs = {{"x", x, {5}}};
  const std::vector<std::string> outputs = {"y"};
  auto result = session.run(inputs, outputs);
  ASSERT_TRUE(result) << result.error().message;
  auto y = (*result)[0].float_tensor();
  ASSERT_TRUE(y) << y.error().message;
  EXPECT_EQ(y->shape, (std::vector<int64_t>{5}));
  EXPECT_EQ(std::vector<float>(y->data.begin(), y->data.end()), x);
}

TEST(OrtSelfCheck, NamesAndTypesOfInputsAndOutputs) {
  ort::Session session = open(kModels / "eye_t_flow.onnx");
  auto in = session.input_names();
  auto out = session.output_names();
  ASSERT_TRUE(in && out);
  EXPECT_EQ(*in, (std::vector<std::string>{"x", "t"}));
  EXPECT_EQ(*out, (std::vector<std::string>{"y", "flow"}));

  // An output of f64 is refused by the f32 reader, with the element type in the message.
  ort::Session head = open(kModels / "head_double.onnx");
  std::vector<float> images(3 * 224 * 384, 0.0f);
  const std::vector<ort::TensorInput> inputs = {{"images", images, {1, 3, 224, 384}}};
  const std::vector<std::string> names = {"output0"};
  auto result = head.run(inputs, names);
  ASSERT_TRUE(result) << result.error().message;
  auto tensor = (*result)[0].float_tensor();
  ASSERT_FALSE(tensor);
  EXPECT_NE(tensor.error().message.find("not f32"), std::string::npos) << tensor.error().message;
}

TEST(OrtSelfCheck, BadModelFilesAreErrorsNamingThePath) {
  auto options = ort::SessionOptions::create();
  ASSERT_TRUE(options);
  for (const std::filesystem::path& path : {kModels / "missing.onnx", kModels / "not_a_model.onnx"}) {
    SCOPED_TRACE(path.string());
    auto session = ort::Session::create(path, *options);
    ASSERT_FALSE(session);
    const std::string prefix = path.string() + ": ";
    EXPECT_TRUE(session.error().message.starts_with(prefix)) << session.error().message;
    EXPECT_GT(session.error().message.size(), prefix.size() + 5);  // ONNX Runtime's own reason follows
  }
}

TEST(OrtSelfCheck, ThisBuildHasNoCoremlProvider) {
  auto options = ort::SessionOptions::create();
  ASSERT_TRUE(options);
  const char* keys[] = {"MLComputeUnits"};
  const char* values[] = {"ALL"};
  auto r = ort::check(ort::api().SessionOptionsAppendExecutionProvider(options->get(), "CoreML", keys, values, 1));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("CoreML"), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("not supported"), std::string::npos) << r.error().message;
}

TEST(OrtSelfCheck, RunWithAWrongInputNameFails) {
  ort::Session session = open(kModels / "identity.onnx");
  const std::vector<float> x = {1.0f};
  const std::vector<ort::TensorInput> inputs = {{"nope", x, {1}}};
  const std::vector<std::string> outputs = {"y"};
  auto result = session.run(inputs, outputs);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().message.empty());
}

}  // namespace
