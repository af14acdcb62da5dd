#include "vz/eyetrain/trainer.h"

#include <cstdio>
#include <cstdlib>

#include "vz/core/splitmix64.h"
#include "vz/eyetrain/gaze_target.h"

namespace vz::eyetrain {

namespace {

std::size_t whole_crops(std::size_t bytes) { return bytes / kCropBytes; }

// b^t for a whole t, by squaring, in f32.
float integer_power(float b, std::uint32_t t) {
  float result = 1.0f;
  while (t) {
    if (t & 1) result *= b;
    b *= b;
    t >>= 1;
  }
  return result;
}

void print_default_types(const char* label) {
  if (std::getenv("VZ_EYETRAIN_DEBUG")) std::fprintf(stderr, "%s%s\n", label, describe_default_types().c_str());
}

// The synthetic pass: every at-camera crop, `passes` times, turned by the starting network towards
// a screen position drawn from the take's offsets.
std::expected<void, std::string> make_synthetic(EyeTrainer& trainer, const EyeNet& start) {
  const EyeSamples& s = trainer.samples;
  const std::size_t crops = whole_crops(s.crops.size());
  const std::size_t offsets = s.screen_offsets.size();
  const std::size_t chunk = static_cast<std::size_t>(trainer.config.batch - trainer.config.batch / 8);
  core::SplitMix64 g(seeded_state(synthetic_seed(trainer.config.seed)));
  std::vector<float> planes;
  std::vector<float> points;
  for (std::uint64_t pass = 0; pass < trainer.config.passes; ++pass) {
    for (std::size_t first = 0; first < crops; first += chunk) {
      const std::size_t real = std::min(chunk, crops - first);
      planes.clear();
      points.clear();
      for (std::size_t i = first; i < first + real; ++i) {
        crop_planes(s.crops, i, planes);
        const std::size_t k = g.index_below(offsets);
        points.push_back(s.iris_points[i][0] + s.screen_offsets[k][0]);
        points.push_back(s.iris_points[i][1] + s.screen_offsets[k][1]);
        trainer.synthetic_source.push_back(i);
      }
      // A short group is filled up with its first crop, so every group has the same shape.
      for (std::size_t fill = real; fill < chunk; ++fill) {
        planes.insert(planes.end(), planes.begin(), planes.begin() + kCropValues);
        points.push_back(points[0]);
        points.push_back(points[1]);
      }
      const Tensor picture = from_floats(planes, {static_cast<int64_t>(chunk), 3, 64, 128});
      auto corrected = to_floats(eye_forward(start, picture, gaze_target_map(points)).corrected);
      if (!corrected) return std::unexpected("the synthetic pass: " + corrected.error());
      trainer.synthetic.insert(trainer.synthetic.end(), corrected->begin(), corrected->begin() + real * kCropValues);
    }
  }
  return {};
}

}  // namespace

std::uint64_t seeded_state(std::uint64_t seed) { return core::SplitMix64::seeded(seed).state(); }

std::uint64_t synthetic_seed(std::uint64_t seed) { return seed + 0x5EED; }

void crop_planes(std::span<const std::uint8_t> pool, std::size_t k, std::vector<float>& out) {
  const std::uint8_t* crop = pool.data() + k * kCropBytes;
  const std::size_t at = out.size();
  out.resize(at + kCropValues);
  float* planes = out.data() + at;
  for (std::size_t pixel = 0; pixel < kPlaneValues; ++pixel) {
    for (std::size_t c = 0; c < 3; ++c) {
      planes[c * kPlaneValues + pixel] = static_cast<float>(crop[pixel * 3 + c]) / 255.0f;
    }
  }
}

std::expected<EyeTrainer, std::string> build_eye_trainer(const WeightMap& weights, EyeSamples samples,
                                                         std::optional<AnchorSet> anchors, const TrainConfig& config) {
  const std::size_t crops = whole_crops(samples.crops.size());
  const std::size_t screens = samples.screen_offsets.size();
  if (crops == 0 || screens == 0) {
    return std::unexpected("the take has " + std::to_string(crops) + " at-camera and " + std::to_string(screens) +
                           " screen crops");
  }
  if (samples.target_points.size() < crops || samples.iris_points.size() < crops) {
    return std::unexpected("the take has " + std::to_string(crops) + " crops but fewer points");
  }
  if (config.batch == 0 || config.passes == 0) return std::unexpected(std::string("a batch or a pass count of 0"));
  if (anchors) {
    if (auto even = anchor_count_error(*anchors); !even) return std::unexpected(std::move(even.error().message));
  }

  print_default_types("default dtypes before: ");
  use_f32_by_default();
  print_default_types("dtypes now: ");

  auto net = assemble_eye_net(weights, Gradients::kTracked);
  if (!net) return std::unexpected(net.error());
  auto start = assemble_eye_net(weights, Gradients::kNone);
  if (!start) return std::unexpected(start.error());

  EyeTrainer trainer;
  trainer.net = std::move(*net);
  for (const auto& [name, t] : trainer.net.params) trainer.stored_shapes.emplace(name, weights.at(name).shape);
  // Without a whole anchor crop the anchor pairs would draw from nothing: no anchors then.
  if (anchors && anchors->x_crops() > 0) trainer.anchors = std::move(anchors);
  trainer.samples = std::move(samples);
  trainer.config = config;
  trainer.lr = config.lr;
  trainer.rng = seeded_state(config.seed);
  if (auto made = make_synthetic(trainer, *start); !made) return std::unexpected(made.error());
  return trainer;
}

Tensor to_chroma(const Tensor& rgb) {
  const Tensor r = narrow(rgb, 1, 0, 1);
  const Tensor g = narrow(rgb, 1, 1, 1);
  const Tensor b = narrow(rgb, 1, 2, 1);
  const Tensor cb = (r * -0.169f + g * -0.331f) + b * 0.5f;
  const Tensor cr = (r * 0.5f + g * -0.419f) - b * 0.081f;
  return cat({cb, cr}, 1);
}

Tensor pool4(const Tensor& x) { return block_pool(x, 4); }

void adamw_update(EyeTrainer& trainer) {
  const auto t = static_cast<std::uint32_t>(trainer.updates) + 1;
  trainer.updates = static_cast<std::int32_t>(t);
  const float b1 = integer_power(trainer.beta1, t);
  const float b2 = integer_power(trainer.beta2, t);
  const float decay = 1.0f - trainer.lr * trainer.weight_decay;
  for (auto& [name, p] : trainer.net.params) {
    const std::optional<Tensor> g = gradient(p);
    if (!g) continue;
    Moments moments;
    if (auto found = trainer.moments.extract(name)) {
      moments = std::move(found.mapped());
    } else {
      moments = {zeros_like(detach(p)), zeros_like(detach(p))};
    }
    const Tensor m = moments.first * trainer.beta1 + *g * (1.0f - trainer.beta1);
    const Tensor v = moments.second * trainer.beta2 + (*g * *g) * (1.0f - trainer.beta2);
    const Tensor m_hat = m / (1.0f - b1);
    const Tensor v_hat = v / (1.0f - b2);
    p = trainable(detach(p) * decay - (m_hat / (sqrt(v_hat) + trainer.eps)) * trainer.lr);
    trainer.moments.emplace(name, Moments{m, v});
  }
}

std::expected<float, std::string> train_step(EyeTrainer& trainer) {
  const TrainingBatch batch = augmented_batch(trainer);
  const auto n = static_cast<int64_t>(batch.pairs());
  const Tensor input = from_floats(batch.inputs, {n, 3, 64, 128});
  const Tensor target = from_floats(batch.targets, {n, 3, 64, 128});
  const Tensor weight = from_floats(batch.weights, {n, 1, 64, 128});
  const Tensor map = gaze_target_map(batch.points);

  const EyeOutput out = eye_forward(trainer.net, input, map);
  const Tensor changed = greater_than(weight, 1.0f);
  const Tensor chroma = mean_all(changed * abs(to_chroma(out.corrected) - to_chroma(target)));
  const Tensor pixel = mean_all(weight * abs(out.corrected - target));
  const Tensor coarse = mean_all(abs(pool4(out.corrected) - pool4(target)));
  const Tensor mask = mean_all(out.mask);
  const Tensor loss = ((pixel + coarse * 0.2f) + mask * 0.01f) + chroma * 4.0f;

  const auto back = backward(loss);
  adamw_update(trainer);
  trainer.step += 1;
  if (!back) return std::unexpected(back.error());
  auto value = to_floats(loss);
  if (!value) return std::unexpected(value.error());
  trainer.last_loss = (*value)[0];
  return trainer.last_loss;
}

}  // namespace vz::eyetrain
