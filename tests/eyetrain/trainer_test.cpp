#include "vz/eyetrain/trainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "eye_weights.h"
#include "vz/core/splitmix64.h"

namespace vz::eyetrain {
namespace {

EyeSamples take_samples(std::size_t crops, std::size_t screen_pairs, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_real_distribution<float> unit(0.3f, 0.7f);
  EyeSamples s;
  s.crops.resize(crops * kCropBytes);
  for (auto& b : s.crops) b = static_cast<std::uint8_t>(byte(random));
  for (std::size_t i = 0; i < crops; ++i) {
    s.target_points.push_back({unit(random), unit(random)});
    s.iris_points.push_back({unit(random), unit(random)});
  }
  for (std::size_t i = 0; i < screen_pairs; ++i) s.screen_offsets.push_back({unit(random) - 0.5f, unit(random) - 0.5f});
  return s;
}

AnchorSet anchor_set(std::size_t anchors, std::size_t reflections) {
  AnchorSet a;
  a.x.assign(anchors * kCropBytes, '\x40');
  a.y.assign(anchors * kCropBytes, '\x50');
  a.tx.assign(2 * anchors, 0.5f);
  a.refl.assign(reflections * kCropBytes, '\x60');
  return a;
}

EyeTrainer trainer_of(EyeSamples samples, std::optional<AnchorSet> anchors, TrainConfig config) {
  std::mt19937 random(2);
  auto t = build_eye_trainer(testing::eye_weights(0.05f, &random), std::move(samples), std::move(anchors), config);
  EXPECT_TRUE(t.has_value()) << (t ? "" : t.error());
  return t ? std::move(*t) : EyeTrainer{};
}

TEST(EyeTrainerSetUp, RefusesWhatItCantTrainOn) {
  const WeightMap w = testing::eye_weights(0.0f);
  EXPECT_EQ(build_eye_trainer(w, take_samples(10, 0), std::nullopt, {}).error(),
            "the take has 10 at-camera and 0 screen crops");
  EXPECT_EQ(build_eye_trainer(w, take_samples(0, 3), std::nullopt, {}).error(),
            "the take has 0 at-camera and 3 screen crops");
  WeightMap missing = w;
  missing.erase("e1.0.bias");
  missing.erase("d3.4.running_var");
  EXPECT_EQ(build_eye_trainer(missing, take_samples(2, 2), std::nullopt, {}).error(), "no tensor e1.0.bias");
  AnchorSet uneven = anchor_set(10, 1);
  uneven.tx.resize(18);
  EXPECT_EQ(build_eye_trainer(w, take_samples(2, 2), uneven, {}).error(), "anchor: x 10 y 10 tx 9");
}

TEST(EyeTrainerSetUp, MakesPassesTimesTheCropsInGroupsOfTheBatchLessAnEighth) {
  const EyeTrainer t = trainer_of(take_samples(60, 5), std::nullopt, TrainConfig{});
  ASSERT_EQ(t.synthetic_source.size(), 180u);
  EXPECT_EQ(t.synthetic.size(), 180 * kCropValues);
  for (std::size_t j = 0; j < 180; ++j) ASSERT_EQ(t.synthetic_source[j], j % 60);
  EXPECT_EQ(t.rng, 0x3C6EF372FE94F82Aull);
  EXPECT_EQ(t.net.params.size(), 58u);
  EXPECT_EQ(t.stored_shapes.at("e1.1.weight"), (std::vector<int64_t>{24}));
  for (float v : t.synthetic) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
}

TEST(EyeTrainerSetUp, TheSameSeedMakesTheSameSyntheticCrops) {
  TrainConfig config;
  config.passes = 1;
  const EyeTrainer a = trainer_of(take_samples(3, 4), std::nullopt, config);
  const EyeTrainer b = trainer_of(take_samples(3, 4), std::nullopt, config);
  EXPECT_EQ(a.synthetic, b.synthetic);
  config.seed = 1;
  const EyeTrainer c = trainer_of(take_samples(3, 4), std::nullopt, config);
  EXPECT_NE(a.synthetic, c.synthetic);
  EXPECT_NE(seeded_state(synthetic_seed(0)), seeded_state(0));
}

TEST(EyeTrainerSetUp, TheDebugVariablePrintsTheTypesTwice) {
  setenv("VZ_EYETRAIN_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  TrainConfig config;
  config.passes = 1;
  (void)trainer_of(take_samples(1, 1), std::nullopt, config);
  const std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("VZ_EYETRAIN_DEBUG");
  EXPECT_TRUE(err.starts_with("default dtypes before: ")) << err;
  EXPECT_NE(err.find("\ndtypes now: float Float"), std::string::npos) << err;
}

TEST(TrainingBatch, PairCounts) {
  struct Case {
    std::uint64_t batch;
    bool anchors;
    PairCounts want;
  };
  for (const Case& c :
       {Case{32, true, {16, 4, 8}}, Case{32, false, {24, 4, 0}}, Case{4, false, {4, 0, 0}}, Case{4, true, {2, 0, 2}}}) {
    const PairCounts got = pair_counts(c.batch, c.anchors);
    EXPECT_EQ(got.synthetic, c.want.synthetic) << c.batch << c.anchors;
    EXPECT_EQ(got.identity, c.want.identity) << c.batch << c.anchors;
    EXPECT_EQ(got.anchor, c.want.anchor) << c.batch << c.anchors;
  }
}

// The number of draws a step takes before the forward pass, as the stages count them.
std::uint64_t draws_of_a_step(std::uint64_t pairs, bool glare, bool rescaled) {
  return pairs + 4 * pairs + 2 + (glare ? 19 * pairs : 0) + (rescaled ? 2 : 1) + 1 + 1 + 2 * pairs * kCropValues;
}

TEST(TrainingBatch, EveryStageTakesItsDrawsFromOneSequence) {
  TrainConfig config;
  config.passes = 1;
  for (bool with_reflections : {true, false}) {
    EyeTrainer t = trainer_of(take_samples(4, 2), anchor_set(3, with_reflections ? 2 : 0), config);
    const std::uint64_t before = t.rng;
    const TrainingBatch batch = augmented_batch(t);
    ASSERT_EQ(batch.pairs(), 28u);
    bool matched = false;
    for (bool rescaled : {false, true}) {
      core::SplitMix64 reference(before);
      for (std::uint64_t i = 0; i < draws_of_a_step(28, with_reflections, rescaled); ++i) reference.next();
      matched = matched || reference.state() == t.rng;
    }
    EXPECT_TRUE(matched) << "with reflections " << with_reflections;
    for (float v : batch.inputs) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
    for (float v : batch.targets) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
  }
}

TEST(TrainingBatch, AnIdentityPairStaysEqualWithWeightOne) {
  TrainConfig config;
  config.batch = 8;  // 6 synthetic pairs, then 1 identity pair
  config.passes = 1;
  for (std::uint64_t seed = 0; seed < 4; ++seed) {
    config.seed = seed;
    EyeTrainer t = trainer_of(take_samples(2, 2), std::nullopt, config);
    const TrainingBatch batch = augmented_batch(t);
    ASSERT_EQ(batch.pairs(), 7u);
    const auto in = std::span(batch.inputs).subspan(6 * kCropValues, kCropValues);
    const auto out = std::span(batch.targets).subspan(6 * kCropValues, kCropValues);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin())) << seed;
    const auto w = std::span(batch.weights).subspan(6 * kPlaneValues, kPlaneValues);
    EXPECT_TRUE(std::all_of(w.begin(), w.end(), [](float v) { return v == 1.0f; })) << seed;
  }
}

TEST(TrainingBatch, TheShiftRollsThePlanesAndMovesThePoints) {
  TrainingBatch batch;
  batch.inputs.resize(kCropValues);
  for (std::size_t i = 0; i < kCropValues; ++i) batch.inputs[i] = static_cast<float>(i % 128);
  batch.targets = batch.inputs;
  batch.points = {0.99f, 0.5f};
  shift_batch(batch, 3, 0);
  EXPECT_EQ(batch.inputs[0], 125.0f);
  EXPECT_EQ(batch.inputs[2], 127.0f);
  EXPECT_EQ(batch.inputs[3], 0.0f);
  EXPECT_NEAR(batch.points[0], 0.99f + 3.0f / 128.0f, 1e-7f);
  EXPECT_GT(batch.points[0], 1.0f);  // not clamped
  shift_batch(batch, 0, -1);
  EXPECT_EQ(batch.inputs[63 * 128 + 3], 0.0f);  // row 0 came around to row 63
  EXPECT_NEAR(batch.points[1], 0.5f - 1.0f / 64.0f, 1e-7f);
}

TEST(TrainingBatch, RescalingKeepsAFullSizePlaneAndSmoothsASmallerOne) {
  std::vector<float> plane(kPlaneValues), scratch(kPlaneValues);
  std::mt19937 random(4);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (float& v : plane) v = unit(random);
  const std::vector<float> original = plane;
  rescale_plane(plane, 64, 128, scratch);
  EXPECT_EQ(plane, original);
  // s = 0.35: round(22.4) = 22 rows, round(44.8) = 45 columns.
  EXPECT_EQ(static_cast<int>(std::round(64.0f * 0.35f)), 22);
  EXPECT_EQ(static_cast<int>(std::round(128.0f * 0.35f)), 45);
  rescale_plane(plane, 22, 45, scratch);
  for (float v : plane) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
  std::vector<float> flat(kPlaneValues, 0.25f);
  rescale_plane(flat, 22, 45, scratch);
  for (float v : flat) ASSERT_NEAR(v, 0.25f, 1e-6f);
}

TEST(GlareOverlay, TakesNineteenDrawsAndOnlyBrightens) {
  const std::string reflections(2 * kCropBytes, '\xc0');
  const std::span<const std::uint8_t> pool(reinterpret_cast<const std::uint8_t*>(reflections.data()),
                                           reflections.size());
  int laid = 0, left = 0;
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    std::vector<float> input(kCropValues), target(kCropValues, 1.0f);
    for (std::size_t i = 0; i < kCropValues; ++i) input[i] = static_cast<float>(i % 7) / 7.0f;
    const std::vector<float> before = input;
    std::uint64_t rng = seeded_state(seed);
    core::SplitMix64 reference(rng);
    for (int i = 0; i < 18; ++i) reference.next();
    const bool off = reference.unit_f32() >= 0.5f;
    glare_overlay(input, target, pool, rng);
    EXPECT_EQ(rng, reference.state()) << seed;
    for (float v : target) ASSERT_EQ(v, 1.0f);  // white stays white
    if (off) {
      EXPECT_EQ(input, before) << seed;
      ++left;
    } else {
      for (std::size_t i = 0; i < kCropValues; ++i) ASSERT_GE(input[i], before[i] - 1e-7f);  // a screen blend
      EXPECT_NE(input, before) << seed;
      ++laid;
    }
  }
  EXPECT_GT(laid, 0);
  EXPECT_GT(left, 0);
}

TEST(TrainingLoss, ChromaOfGreyAndRed) {
  const std::vector<float> grey_red{0.4f, 1.0f, 0.4f, 0.0f, 0.4f, 0.0f};  // two pixels, planar R, G, B
  auto c = to_floats(to_chroma(from_floats(grey_red, {1, 3, 1, 2})));
  ASSERT_TRUE(c.has_value());
  EXPECT_NEAR((*c)[0], 0.0f, 1e-7f);     // Cb of grey
  EXPECT_NEAR((*c)[1], -0.169f, 1e-7f);  // Cb of red
  EXPECT_NEAR((*c)[2], 0.0f, 1e-7f);     // Cr of grey
  EXPECT_NEAR((*c)[3], 0.5f, 1e-7f);     // Cr of red
}

TEST(TrainingLoss, TheFirstUpdateMovesByAboutTheLearningRate) {
  TrainConfig config;
  config.passes = 1;
  EyeTrainer t = trainer_of(take_samples(1, 1), std::nullopt, config);
  const std::vector<float> before = *to_floats(t.net.params.at("out.bias"));
  const std::vector<float> untouched = *to_floats(t.net.params.at("e1.0.weight"));
  const Tensor loss = mean_all(t.net.params.at("out.bias") * 3.0f);  // only out.bias gets a gradient
  ASSERT_TRUE(backward(loss).has_value());
  adamw_update(t);
  EXPECT_EQ(t.updates, 1);
  const std::vector<float> after = *to_floats(t.net.params.at("out.bias"));
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_NEAR(after[i], before[i] * (1.0f - 1e-8f) - 1e-4f, 1e-7f) << i;
  }
  EXPECT_EQ(*to_floats(t.net.params.at("e1.0.weight")), untouched);
  EXPECT_EQ(t.moments.size(), 1u);
  adamw_update(t);  // no gradients now: nothing moves, t still grows
  EXPECT_EQ(t.updates, 2);
  EXPECT_EQ(*to_floats(t.net.params.at("out.bias")), after);
}

TEST(TrainingStep, AdvancesTheTrainer) {
  TrainConfig config;
  config.passes = 1;
  EyeTrainer t = trainer_of(take_samples(4, 3), anchor_set(2, 1), config);
  const std::uint64_t rng = t.rng;
  auto loss = train_step(t);
  ASSERT_TRUE(loss.has_value()) << loss.error();
  EXPECT_TRUE(std::isfinite(*loss));
  EXPECT_GT(*loss, 0.0f);
  EXPECT_EQ(t.last_loss, *loss);
  EXPECT_EQ(t.step, 1u);
  EXPECT_EQ(t.updates, 1);
  EXPECT_NE(t.rng, rng);
  EXPECT_EQ(t.moments.size(), 58u);
}

}  // namespace
}  // namespace vz::eyetrain
