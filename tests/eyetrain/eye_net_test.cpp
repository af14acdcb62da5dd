#include "vz/eyetrain/eye_net.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "eye_weights.h"
#include "vz/eyetrain/gaze_target.h"

namespace vz::eyetrain {
namespace {

WeightMap identity_weights(float fill, std::mt19937* random = nullptr) { return testing::eye_weights(fill, random); }

EyeNet net_of(const WeightMap& w, Gradients g = Gradients::kNone) {
  auto net = assemble_eye_net(w, g);
  EXPECT_TRUE(net.has_value()) << net.error();
  return net ? std::move(*net) : EyeNet{};
}

std::vector<float> floats(const Tensor& t) {
  auto v = to_floats(t);
  EXPECT_TRUE(v.has_value()) << v.error();
  return v ? *v : std::vector<float>{};
}

// A picture whose value is its column number / 127 in every plane.
Tensor column_ramp(int n) {
  std::vector<float> v(static_cast<std::size_t>(n) * 3 * 64 * 128);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i % 128) / 127.0f;
  return from_floats(v, {n, 3, 64, 128});
}

TEST(EyeNet, TheParameterSetHasItsSizes) {
  const EyeNet net = net_of(identity_weights(0.0f));
  EXPECT_EQ(trainable_names().size(), 58u);
  EXPECT_EQ(net.params.size(), 58u);
  int64_t values = 0;
  for (const auto& [name, t] : net.params) values += t.numel();
  EXPECT_EQ(values, 870079);
  EXPECT_EQ(net.stats.size(), 14u);
  int64_t stat_values = 0;
  for (const auto& [name, s] : net.stats) stat_values += s.mean.numel() + s.inv_std.numel();
  EXPECT_EQ(stat_values, 1920);
  EXPECT_EQ(net.params.at("e1.1.weight").shape(), (std::vector<int64_t>{24, 1, 1, 1}));
  EXPECT_EQ(net.params.at("d3.0.weight").shape(), (std::vector<int64_t>{96, 240, 3, 3}));
}

TEST(EyeNet, AssemblyNamesTheFirstMissingTensor) {
  struct Case {
    std::vector<std::string> removed;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"e1.0.bias", "d3.4.running_var"}, "no tensor e1.0.bias"},  // parameters are checked first
      {{"d3.4.running_var"}, "no tensor d3.4.running_var"},
      {{"e2.1.running_mean", "out.bias"}, "no tensor out.bias"},
  };
  for (const Case& c : cases) {
    WeightMap w = identity_weights(0.0f);
    for (const auto& name : c.removed) w.erase(name);
    auto net = assemble_eye_net(w, Gradients::kNone);
    ASSERT_FALSE(net.has_value());
    EXPECT_EQ(net.error(), c.error);
  }
  WeightMap w = identity_weights(0.0f);
  w["e3.0.weight"].shape = {96, 48, 9};
  EXPECT_EQ(assemble_eye_net(w, Gradients::kNone).error(), "rank 3");
  w = identity_weights(0.0f);
  w["e3.0.bias"].values.pop_back();
  EXPECT_FALSE(assemble_eye_net(w, Gradients::kNone).has_value());
}

TEST(EyeNet, ZeroParametersGiveAZeroMap) {
  const EyeNet net = net_of(identity_weights(0.0f));
  const Tensor o = eye_trunk(net, column_ramp(1), gaze_target_map(std::vector<float>{0.5f, 0.5f}));
  EXPECT_EQ(o.shape(), (std::vector<int64_t>{1, 7, 64, 128}));
  for (float v : floats(o)) ASSERT_EQ(v, 0.0f);
}

TEST(EyeNet, IdentityNormalisationKeepsItsInput) {
  const EyeNet net = net_of(identity_weights(0.0f));
  std::vector<float> v(2 * 24 * 4);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) * 0.37f - 9.0f;
  const Tensor x = from_floats(v, {2, 24, 2, 2});
  const std::vector<float> y = floats(eye_norm(net, "e1.1", x));
  ASSERT_EQ(y.size(), v.size());
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_FLOAT_EQ(y[i], v[i]);
}

TEST(EyeNet, PoolingAndUpsampling) {
  EXPECT_EQ(floats(block_pool(from_floats(std::vector<float>{1, 2, 3, 4}, {1, 1, 2, 2}), 2)), std::vector<float>{2.5f});
  EXPECT_EQ(block_pool(column_ramp(1), 4).shape(), (std::vector<int64_t>{1, 3, 16, 32}));
  EXPECT_EQ(floats(upsample2(from_floats(std::vector<float>{0, 1}, {1, 1, 1, 2}), 3)),
            (std::vector<float>{0.0f, 0.25f, 0.75f, 1.0f}));
  EXPECT_EQ(floats(upsample2(from_floats(std::vector<float>{3, 3, 3}, {1, 1, 1, 3}), 3)), std::vector<float>(6, 3.0f));
  // Along the height the rows interleave the same way.
  EXPECT_EQ(floats(upsample2(from_floats(std::vector<float>{0, 4}, {1, 1, 2, 1}), 2)),
            (std::vector<float>{0.0f, 1.0f, 3.0f, 4.0f}));
}

TEST(EyeForward, AZeroMapBlendsHalfwayToGrey) {
  const EyeNet net = net_of(identity_weights(0.0f));
  const Tensor x = column_ramp(2);
  const EyeOutput out = eye_forward(net, x, gaze_target_map(std::vector<float>{0.5f, 0.5f, 0.2f, 0.7f}));
  const std::vector<float> in = floats(x);
  const std::vector<float> got = floats(out.corrected);
  ASSERT_EQ(got.size(), in.size());
  for (std::size_t i = 0; i < in.size(); i += 97) EXPECT_NEAR(got[i], 0.75f * in[i] + 0.125f, 1e-6f) << i;
  for (float m : floats(out.mask)) ASSERT_EQ(m, 0.5f);
}

// Output biases that saturate the mask and the warp share (so the result is the warped picture) and
// set the displacement channels.
EyeNet warping_net(float horizontal_logit) {
  WeightMap w = identity_weights(0.0f);
  w["out.bias"].values = {0, 0, 0, 100, horizontal_logit, 0, 100};
  return net_of(w);
}

TEST(EyeForward, ZeroDisplacementSamplesEveryPixelAtItsPlace) {
  const Tensor x = column_ramp(1);
  const std::vector<float> got =
      floats(eye_forward(warping_net(0.0f), x, gaze_target_map(std::vector<float>{0.5f, 0.5f})).corrected);
  EXPECT_EQ(got, floats(x));
}

TEST(EyeForward, TheLargestShiftIs25Point6ColumnsAndStopsAtTheBorder) {
  const std::vector<float> got = floats(
      eye_forward(warping_net(100.0f), column_ramp(1), gaze_target_map(std::vector<float>{0.5f, 0.5f})).corrected);
  EXPECT_NEAR(got[0], 25.6f / 127.0f, 1e-5f);
  EXPECT_NEAR(got[50], 75.6f / 127.0f, 1e-5f);
  EXPECT_EQ(got[110], 1.0f);  // past column 127: the border column, weight 0 on its neighbour
  EXPECT_EQ(got[127], 1.0f);
}

TEST(EyeForward, GradientsAgreeWithFiniteDifferences) {
  std::mt19937 random(7);
  WeightMap w = identity_weights(0.05f, &random);
  // A fixed, uneven weighting of the output so that the loss depends on every pixel differently.
  std::vector<float> weighting(3 * 64 * 128);
  for (std::size_t i = 0; i < weighting.size(); ++i) weighting[i] = std::sin(static_cast<float>(i) * 0.01f);
  const Tensor weigh = from_floats(weighting, {1, 3, 64, 128});
  const Tensor map = gaze_target_map(std::vector<float>{0.4f, 0.6f});
  std::vector<float> picture(3 * 64 * 128);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = 0.5f + 0.4f * std::cos(static_cast<float>(i) * 0.003f);
  const Tensor x = from_floats(picture, {1, 3, 64, 128});
  const auto loss_of = [&](const EyeNet& net) { return mean_all(eye_forward(net, x, map).corrected * weigh); };

  const EyeNet tracked = net_of(w, Gradients::kTracked);
  ASSERT_TRUE(backward(loss_of(tracked)).has_value());

  struct Probe {
    std::string name;
    std::size_t index;
  };
  for (const Probe& p : {Probe{"out.bias", 0}, Probe{"out.bias", 3}, Probe{"out.bias", 4}, Probe{"e1.0.weight", 5},
                         Probe{"e1.0.weight", 100}}) {
    const auto g = gradient(tracked.params.at(p.name));
    ASSERT_TRUE(g.has_value()) << p.name;
    const float analytic = floats(*g)[p.index];
    const float h = 1e-2f;
    WeightMap plus = w, minus = w;
    plus[p.name].values[p.index] += h;
    minus[p.name].values[p.index] -= h;
    const float numeric = (floats(loss_of(net_of(plus)))[0] - floats(loss_of(net_of(minus)))[0]) / (2.0f * h);
    EXPECT_NEAR(analytic, numeric, 2e-2f * std::fabs(numeric) + 2e-6f) << p.name << "[" << p.index << "]";
  }
}

TEST(Tensor, FailuresTravelAndNeverThrow) {
  const Tensor a = from_floats(std::vector<float>{1, 2, 3}, {3});
  const Tensor bad = reshape(a, {2, 2});
  ASSERT_TRUE(bad.error().has_value());
  const Tensor later = sigmoid(bad + a);
  EXPECT_EQ(later.error(), bad.error());
  EXPECT_FALSE(to_floats(later).has_value());
  EXPECT_FALSE(backward(later).has_value());
  EXPECT_TRUE(from_floats(std::vector<float>{1, 2}, {3}).error().has_value());
  EXPECT_EQ(Tensor().error(), "undefined tensor");
  // Backward from a tensor of more than one element is the library's error, not an exception.
  EXPECT_FALSE(backward(trainable(a) * 2.0f).has_value());
}

}  // namespace
}  // namespace vz::eyetrain
