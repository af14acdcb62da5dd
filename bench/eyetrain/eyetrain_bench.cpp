// The eye network at the training batch (N = 28): one forward pass against a forward pass with the
// backward pass that training adds, at 4 and 8 library threads. A training step is about the second
// plus the augmentation, so its budget (2 s) bounds this row.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "eye_weights.h"
#include "vz/eyetrain/eye_net.h"
#include "vz/eyetrain/gaze_target.h"
#include "vz/eyetrain/trainer.h"

namespace {

using namespace vz::eyetrain;

constexpr int kBatch = 28;

struct Batch {
  Tensor picture;
  Tensor map;
};

Batch make_batch() {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> picture(static_cast<std::size_t>(kBatch) * 3 * 64 * 128);
  for (float& v : picture) v = unit(random);
  std::vector<float> points(2 * kBatch);
  for (float& v : points) v = unit(random);
  return {from_floats(picture, {kBatch, 3, 64, 128}), gaze_target_map(points)};
}

void BM_EyeForward(benchmark::State& state) {
  set_threads(static_cast<int>(state.range(0)));
  std::mt19937 random(1);
  const auto net = assemble_eye_net(testing::eye_weights(0.05f, &random), Gradients::kNone);
  const Batch batch = make_batch();
  for (auto _ : state) {
    auto v = to_floats(mean_all(eye_forward(*net, batch.picture, batch.map).corrected));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_EyeForward)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EyeForwardBackward(benchmark::State& state) {
  set_threads(static_cast<int>(state.range(0)));
  std::mt19937 random(1);
  const auto net = assemble_eye_net(testing::eye_weights(0.05f, &random), Gradients::kTracked);
  const Batch batch = make_batch();
  for (auto _ : state) {
    const EyeOutput out = eye_forward(*net, batch.picture, batch.map);
    auto done = backward(mean_all(abs(out.corrected - batch.picture)) + mean_all(out.mask));
    benchmark::DoNotOptimize(done);
  }
}
BENCHMARK(BM_EyeForwardBackward)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

EyeTrainer bench_trainer() {
  EyeSamples s;
  std::mt19937 random(5);
  std::uniform_int_distribution<int> byte(0, 255);
  s.crops.resize(40 * kCropBytes);
  for (auto& b : s.crops) b = static_cast<std::uint8_t>(byte(random));
  s.target_points.assign(40, {0.5f, 0.5f});
  s.iris_points.assign(40, {0.45f, 0.5f});
  s.screen_offsets.assign(10, {0.05f, 0.0f});
  AnchorSet anchors;
  anchors.x.assign(8 * kCropBytes, '\x40');
  anchors.y.assign(8 * kCropBytes, '\x50');
  anchors.tx.assign(16, 0.5f);
  anchors.refl.assign(2 * kCropBytes, '\x60');
  TrainConfig config;
  config.passes = 1;
  return *build_eye_trainer(testing::eye_weights(0.05f, &random), std::move(s), std::move(anchors), config);
}

// One whole step (N = 28 with anchors) against its CPU half, at the thread count training uses.
void BM_TrainStep(benchmark::State& state) {
  set_threads(4);
  EyeTrainer trainer = bench_trainer();
  for (auto _ : state) {
    auto loss = train_step(trainer);
    benchmark::DoNotOptimize(loss);
  }
}
BENCHMARK(BM_TrainStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AugmentedBatch(benchmark::State& state) {
  EyeTrainer trainer = bench_trainer();
  for (auto _ : state) {
    TrainingBatch batch = augmented_batch(trainer);
    benchmark::DoNotOptimize(batch);
  }
}
BENCHMARK(BM_AugmentedBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
