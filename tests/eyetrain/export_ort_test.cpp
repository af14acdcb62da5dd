// The trained network written into the shipped template must compute in ONNX Runtime what the
// trainer computes: the same two crops and gaze targets give the same four fields.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "vz/eyetrain/eye_net.h"
#include "vz/eyetrain/gaze_target.h"
#include "vz/eyetrain/onnx_export.h"
#include "vz/eyetrain/starting_pack.h"
#include "vz/ort/ort.h"

namespace vz::eyetrain {
namespace {

const std::filesystem::path kModels = VZ_EYE_MODELS_DIR;

std::vector<float> floats(const Tensor& t) {
  auto v = to_floats(t);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error());
  return v ? *v : std::vector<float>{};
}

TEST(EyeExport, TheExportedModelComputesWhatTheTrainerComputes) {
  auto pack = read_starting_pack(kModels / "eye_personal.safetensors");
  ASSERT_TRUE(pack.has_value()) << pack.error();
  EXPECT_EQ(pack->weights.size(), 86u);
  EXPECT_EQ(pack->anchors.x_crops(), 4u);
  auto net = assemble_eye_net(pack->weights, Gradients::kTracked);
  ASSERT_TRUE(net.has_value()) << net.error();
  // Move every trained value a little off the starting pack, as training would.
  for (auto& [name, t] : net->params) t = trainable(t * 1.01f + 0.001f);

  auto model = export_eye_onnx(net->params, pack->weights, kModels / "eye_template.onnx");
  ASSERT_TRUE(model.has_value()) << model.error();
  const auto candidate = std::filesystem::temp_directory_path() / "vz_eyetrain_candidate.onnx";
  std::ofstream(candidate, std::ios::binary) << *model;

  std::mt19937 random(9);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> crops(2 * 3 * 64 * 128);
  for (float& v : crops) v = unit(random);
  const std::vector<float> targets{0.45f, 0.55f, 0.6f, 0.4f};

  auto options = ort::SessionOptions::create();
  ASSERT_TRUE(options.has_value());
  auto session = ort::Session::create(candidate, *options);
  ASSERT_TRUE(session.has_value()) << session.error().message;
  const ort::TensorInput inputs[] = {{"x", crops, {2, 3, 64, 128}}, {"t", targets, {2, 2}}};
  const std::vector<std::string> names{"pic", "m", "flow", "a"};
  auto outputs = session->run(inputs, names);
  ASSERT_TRUE(outputs.has_value()) << outputs.error().message;

  const Tensor o = eye_trunk(*net, from_floats(crops, {2, 3, 64, 128}), gaze_target_map(targets));
  const Tensor flow = tanh(narrow(o, 1, 4, 2)) * 0.4f * from_floats(std::vector<float>{64.0f, 32.0f}, {1, 2, 1, 1});
  const std::vector<std::vector<float>> expected = {floats(sigmoid(narrow(o, 1, 0, 3))),
                                                    floats(sigmoid(narrow(o, 1, 3, 1))), floats(flow),
                                                    floats(sigmoid(narrow(o, 1, 6, 1)))};
  for (std::size_t k = 0; k < names.size(); ++k) {
    auto got = (*outputs)[k].float_tensor();
    ASSERT_TRUE(got.has_value()) << names[k];
    ASSERT_EQ(got->data.size(), expected[k].size()) << names[k];
    float worst = 0.0f;
    for (std::size_t i = 0; i < expected[k].size(); ++i)
      worst = std::fmax(worst, std::fabs(got->data[i] - expected[k][i]));
    EXPECT_LT(worst, 1e-4f) << names[k];
  }
}

TEST(EyeExport, TheShippedVariantsFailAsTheirDamageSays) {
  auto pack = read_starting_pack(kModels / "eye_personal.safetensors");
  ASSERT_TRUE(pack.has_value());
  auto net = assemble_eye_net(pack->weights, Gradients::kNone);
  ASSERT_TRUE(net.has_value());
  struct Case {
    const char* file;
    std::string error;
  };
  for (const Case& c : {Case{"eye_template_float_data.onnx", "the template has no initializer d1.0.bias"},
                        Case{"eye_template_no_graph.onnx", "the template has no initializer d1.0.bias"},
                        Case{"eye_template_100_floats.onnx", "d1.0.bias: template holds 100 floats, given 24"}}) {
    auto model = export_eye_onnx(net->params, pack->weights, kModels / c.file);
    ASSERT_FALSE(model.has_value()) << c.file;
    EXPECT_EQ(model.error(), c.error) << c.file;
  }
  EXPECT_EQ(read_starting_pack(kModels / "eye_personal_no_refl.safetensors").error(), "no tensor a.refl");
  auto uneven = read_starting_pack(kModels / "eye_personal_10_10_9.safetensors");
  ASSERT_TRUE(uneven.has_value());
  EXPECT_EQ(uneven->anchors.x_crops(), 10u);
  EXPECT_EQ(uneven->anchors.tx_pairs(), 9u);
}

}  // namespace
}  // namespace vz::eyetrain
