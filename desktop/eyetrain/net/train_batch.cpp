// The first half of a training step, on the CPU: the pairs of the batch and their augmentation. Every
// augmentation is applied identically to a pair's input and target, so the network learns the gaze
// change and not the augmentation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vz/core/splitmix64.h"
#include "vz/eyetrain/gaze_target.h"
#include "vz/eyetrain/trainer.h"

namespace vz::eyetrain {

namespace {

constexpr int kRows = kCropRows;
constexpr int kCols = kCropCols;

using Generator = core::SplitMix64;

std::size_t whole_crops(std::size_t bytes) { return bytes / kCropBytes; }

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void append_point(std::vector<float>& points, std::span<const float> pairs, std::size_t k) {
  points.push_back(pairs[2 * k]);
  points.push_back(pairs[2 * k + 1]);
}
void append_point(std::vector<float>& points, const CropPoint& point) {
  points.push_back(point[0]);
  points.push_back(point[1]);
}

// Calls fn(plane) for every plane of every input and target.
template <typename Fn>
void each_plane(TrainingBatch& batch, Fn&& fn) {
  for (std::vector<float>* buffer : {&batch.inputs, &batch.targets}) {
    for (std::size_t at = 0; at + kPlaneValues <= buffer->size(); at += kPlaneValues) {
      fn(std::span<float>(buffer->data() + at, kPlaneValues));
    }
  }
}

void draw_pairs(const EyeTrainer& trainer, Generator& g, TrainingBatch& batch) {
  const PairCounts counts = pair_counts(trainer.config.batch, trainer.anchors.has_value());
  const std::span<const std::uint8_t> crops = trainer.samples.crops;
  const std::vector<CropPoint>& targets = trainer.samples.target_points;
  for (std::uint64_t n = 0; n < counts.synthetic; ++n) {
    const std::size_t i = g.index_below(trainer.synthetic_source.size());
    const float* synthetic = trainer.synthetic.data() + i * kCropValues;
    batch.inputs.insert(batch.inputs.end(), synthetic, synthetic + kCropValues);
    const std::size_t j = trainer.synthetic_source[i];
    crop_planes(crops, j, batch.targets);
    append_point(batch.points, targets[j]);
  }
  for (std::uint64_t n = 0; n < counts.identity; ++n) {
    const std::size_t j = g.index_below(whole_crops(crops.size()));
    crop_planes(crops, j, batch.inputs);
    crop_planes(crops, j, batch.targets);
    append_point(batch.points, targets[j]);
  }
  for (std::uint64_t n = 0; n < counts.anchor; ++n) {
    const AnchorSet& anchors = *trainer.anchors;
    const std::size_t k = g.index_below(anchors.x_crops());
    crop_planes(bytes_of(anchors.x), k, batch.inputs);
    crop_planes(bytes_of(anchors.y), k, batch.targets);
    append_point(batch.points, anchors.tx, k);
  }
}

void colour_gains(TrainingBatch& batch, Generator& g) {
  for (std::size_t pair = 0; pair < batch.pairs(); ++pair) {
    const float gain = 1.0f + 0.5f * (g.unit_f32() - 0.5f);
    for (std::size_t ch = 0; ch < 3; ++ch) {
      const float channel_gain = gain * (1.0f + 0.2f * (g.unit_f32() - 0.5f));
      const std::size_t at = pair * kCropValues + ch * kPlaneValues;
      for (std::vector<float>* buffer : {&batch.inputs, &batch.targets}) {
        float* plane = buffer->data() + at;
        for (std::size_t i = 0; i < kPlaneValues; ++i) plane[i] = std::clamp(plane[i] * channel_gain, 0.0f, 1.0f);
      }
    }
  }
}

void loss_weights(TrainingBatch& batch) {
  batch.weights.assign(batch.pairs() * kPlaneValues, 1.0f);
  for (std::size_t pair = 0; pair < batch.pairs(); ++pair) {
    const float* in = batch.inputs.data() + pair * kCropValues;
    const float* out = batch.targets.data() + pair * kCropValues;
    float* w = batch.weights.data() + pair * kPlaneValues;
    for (std::size_t i = 0; i < kPlaneValues; ++i) {
      const float d = (std::fabs(out[i] - in[i]) + std::fabs(out[kPlaneValues + i] - in[kPlaneValues + i]) +
                       std::fabs(out[2 * kPlaneValues + i] - in[2 * kPlaneValues + i])) /
                      3.0f;
      w[i] = d > 0.03f ? 5.0f : 1.0f;
    }
  }
}

void blur_plane(std::span<float> plane, std::span<float> scratch) {
  std::copy(plane.begin(), plane.end(), scratch.begin());
  const auto at = [&](int r, int c) {
    r = std::clamp(r, 0, kRows - 1);
    c = std::clamp(c, 0, kCols - 1);
    return scratch[static_cast<std::size_t>(r) * kCols + static_cast<std::size_t>(c)];
  };
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const float sum = at(r - 1, c - 1) + 2.0f * at(r - 1, c) + at(r - 1, c + 1) + 2.0f * at(r, c - 1) +
                        4.0f * at(r, c) + 2.0f * at(r, c + 1) + at(r + 1, c - 1) + 2.0f * at(r + 1, c) +
                        at(r + 1, c + 1);
      plane[static_cast<std::size_t>(r) * kCols + static_cast<std::size_t>(c)] = sum / 16.0f;
    }
  }
}

void add_noise(TrainingBatch& batch, Generator& g) {
  const float sigma = 0.04f * g.unit_f32();
  constexpr double kTwoPi = 6.283185307179586;
  for (std::size_t e = 0; e < batch.inputs.size(); ++e) {
    // (0, 1]: the logarithm never sees 0.
    const double a = static_cast<double>((g.next() >> 11) + 1) * 0x1.0p-53;
    const double b = g.unit_f64();
    const float n = static_cast<float>(std::sqrt(-2.0 * std::log(a)) * std::cos(kTwoPi * b)) * sigma;
    batch.inputs[e] = std::clamp(batch.inputs[e] + n, 0.0f, 1.0f);
    batch.targets[e] = std::clamp(batch.targets[e] + n, 0.0f, 1.0f);
  }
}

}  // namespace

PairCounts pair_counts(std::uint64_t batch, bool with_anchors) {
  PairCounts c;
  c.identity = batch / 8;
  if (with_anchors) {
    c.synthetic = batch / 2;
    c.anchor = batch - batch / 2 - 2 * (batch / 8);
  } else {
    c.synthetic = batch - 2 * (batch / 8);
  }
  return c;
}

void shift_batch(TrainingBatch& batch, int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  std::vector<float> scratch(kPlaneValues);
  each_plane(batch, [&](std::span<float> plane) {
    std::copy(plane.begin(), plane.end(), scratch.begin());
    for (int r = 0; r < kRows; ++r) {
      const int from_r = ((r - dy) % kRows + kRows) % kRows;
      for (int c = 0; c < kCols; ++c) {
        const int from_c = ((c - dx) % kCols + kCols) % kCols;
        plane[static_cast<std::size_t>(r) * kCols + static_cast<std::size_t>(c)] =
            scratch[static_cast<std::size_t>(from_r) * kCols + static_cast<std::size_t>(from_c)];
      }
    }
  });
  for (std::size_t i = 0; i < batch.points.size(); i += 2) {
    batch.points[i] += static_cast<float>(dx) / 128.0f;
    batch.points[i + 1] += static_cast<float>(dy) / 64.0f;
  }
}

void rescale_plane(std::span<float> plane, int rows, int cols, std::span<float> scratch) {
  // Adaptive average pooling into scratch (rows x cols).
  for (int k = 0; k < rows; ++k) {
    const int r0 = kRows * k / rows;
    const int r1 = (kRows * (k + 1) + rows - 1) / rows;  // exclusive: the ceiling
    for (int l = 0; l < cols; ++l) {
      const int c0 = kCols * l / cols;
      const int c1 = (kCols * (l + 1) + cols - 1) / cols;
      float sum = 0.0f;
      for (int r = r0; r < r1; ++r) {
        for (int c = c0; c < c1; ++c) sum += plane[static_cast<std::size_t>(r) * kCols + static_cast<std::size_t>(c)];
      }
      scratch[static_cast<std::size_t>(k) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(l)] =
          sum / static_cast<float>((r1 - r0) * (c1 - c0));
    }
  }
  // Bilinear back to 64 x 128, half-pixel centres.
  const float row_scale = static_cast<float>(rows) / static_cast<float>(kRows);
  const float col_scale = static_cast<float>(cols) / static_cast<float>(kCols);
  const auto p = [&](int r, int c) {
    return scratch[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c)];
  };
  for (int y = 0; y < kRows; ++y) {
    const float sy = std::fmax(0.0f, (static_cast<float>(y) + 0.5f) * row_scale - 0.5f);
    const int y0 = std::min(static_cast<int>(sy), rows - 1);
    const int y1 = std::min(y0 + 1, rows - 1);
    const float fy = sy - static_cast<float>(y0);
    for (int x = 0; x < kCols; ++x) {
      const float sx = std::fmax(0.0f, (static_cast<float>(x) + 0.5f) * col_scale - 0.5f);
      const int x0 = std::min(static_cast<int>(sx), cols - 1);
      const int x1 = std::min(x0 + 1, cols - 1);
      const float fx = sx - static_cast<float>(x0);
      plane[static_cast<std::size_t>(y) * kCols + static_cast<std::size_t>(x)] =
          (1.0f - fy) * ((1.0f - fx) * p(y0, x0) + fx * p(y0, x1)) + fy * ((1.0f - fx) * p(y1, x0) + fx * p(y1, x1));
    }
  }
}

TrainingBatch augmented_batch(EyeTrainer& trainer) {
  TrainingBatch batch;
  Generator g(trainer.rng);
  draw_pairs(trainer, g, batch);
  trainer.rng = g.state();

  colour_gains(batch, g);
  trainer.rng = g.state();

  const int dx = static_cast<int>(g.index_below(9)) - 4;
  const int dy = static_cast<int>(g.index_below(9)) - 4;
  shift_batch(batch, dx, dy);
  trainer.rng = g.state();

  loss_weights(batch);

  if (trainer.anchors && whole_crops(trainer.anchors->refl.size()) > 0) {
    std::uint64_t state = g.state();
    for (std::size_t pair = 0; pair < batch.pairs(); ++pair) {
      glare_overlay(std::span(batch.inputs).subspan(pair * kCropValues, kCropValues),
                    std::span(batch.targets).subspan(pair * kCropValues, kCropValues), bytes_of(trainer.anchors->refl),
                    state);
    }
    g = Generator(state);
    trainer.rng = g.state();
  }

  std::vector<float> scratch(kPlaneValues);
  if (g.unit_f32() < 0.5f) {
    const float s = 0.35f + 0.65f * g.unit_f32();
    const int rows = std::max(static_cast<int>(std::round(64.0f * s)), 8);
    const int cols = std::max(static_cast<int>(std::round(128.0f * s)), 16);
    each_plane(batch, [&](std::span<float> plane) { rescale_plane(plane, rows, cols, scratch); });
  }
  trainer.rng = g.state();

  if (g.unit_f32() < 0.5f) each_plane(batch, [&](std::span<float> plane) { blur_plane(plane, scratch); });
  trainer.rng = g.state();

  add_noise(batch, g);
  trainer.rng = g.state();
  return batch;
}

}  // namespace vz::eyetrain
