// The glare overlay of the training step: a blurred reflection picture, shaped by a soft ellipse and
// sometimes a bright box or bright stripes, laid over a pair's input and target by a screen blend, so
// the network learns to keep reflections while it changes the gaze.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "vz/core/splitmix64.h"
#include "vz/eyetrain/gaze_target.h"
#include "vz/eyetrain/trainer.h"

namespace vz::eyetrain {

namespace {

constexpr int kRows = kCropRows;
constexpr int kCols = kCropCols;

float sig(float t) { return 1.0f / (1.0f + std::exp(-t)); }

// 5 x 5 box filter: a 5-tap horizontal mean, then a 5-tap vertical one, edges repeated.
void box_filter(std::vector<float>& plane, std::vector<float>& scratch) {
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      float sum = 0.0f;
      for (int k = -2; k <= 2; ++k) sum += plane[static_cast<std::size_t>(r * kCols + std::clamp(c + k, 0, kCols - 1))];
      scratch[static_cast<std::size_t>(r * kCols + c)] = sum / 5.0f;
    }
  }
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      float sum = 0.0f;
      for (int k = -2; k <= 2; ++k)
        sum += scratch[static_cast<std::size_t>(std::clamp(r + k, 0, kRows - 1) * kCols + c)];
      plane[static_cast<std::size_t>(r * kCols + c)] = sum / 5.0f;
    }
  }
}

}  // namespace

void glare_overlay(std::span<float> input, std::span<float> target, std::span<const std::uint8_t> reflections,
                   std::uint64_t& rng) {
  core::SplitMix64 g(rng);
  const std::size_t pictures = reflections.size() / kCropBytes;
  const std::size_t picture = g.index_below(pictures);
  const bool mirror = g.unit_f32() < 0.5f;
  const float brightness = 0.5f + g.unit_f32();
  const float x0 = 0.7f * g.unit_f32();
  const float y0 = 0.6f * g.unit_f32();
  const float x1 = x0 + 0.15f + 0.4f * g.unit_f32();
  const float y1 = y0 + 0.15f + 0.5f * g.unit_f32();
  const float frequency = 20.0f + 40.0f * g.unit_f32();
  const float phase = 6.3f * g.unit_f32();
  const float mode = g.unit_f32();
  std::array<float, 3> box_colour{};
  for (float& k : box_colour) k = 0.6f + 0.4f * g.unit_f32();
  const float cx = 0.5f + 0.1f * (g.unit_f32() - 0.5f);
  const float cy = 0.5f + 0.2f * (g.unit_f32() - 0.5f);
  const float rx = 0.3f + 0.2f * g.unit_f32();
  const float ry = 0.6f + 0.4f * g.unit_f32();
  const float strength = 0.1f + 0.6f * g.unit_f32();
  const bool off = g.unit_f32() >= 0.5f;
  rng = g.state();
  if (off) return;

  std::array<std::vector<float>, 3> planes;
  std::vector<float> scratch(kPlaneValues);
  const std::uint8_t* source = reflections.data() + picture * kCropBytes;
  for (std::size_t ch = 0; ch < 3; ++ch) {
    planes[ch].resize(kPlaneValues);
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kCols; ++c) {
        const int from = mirror ? kCols - 1 - c : c;
        const std::uint8_t byte = source[static_cast<std::size_t>((r * kCols + from) * 3) + ch];
        planes[ch][static_cast<std::size_t>(r * kCols + c)] = brightness * static_cast<float>(byte) / 255.0f;
      }
    }
    box_filter(planes[ch], scratch);
  }

  for (int r = 0; r < kRows; ++r) {
    const float v = static_cast<float>(r) / 63.0f;
    const float band = sig(40.0f * (v - y0)) * sig(40.0f * (y1 - v));
    for (int c = 0; c < kCols; ++c) {
      const float h = static_cast<float>(c) / 127.0f;
      const float ex = (h - cx) / rx;
      const float ey = (v - cy) / ry;
      const float ell = strength * sig(12.0f * (1.0f - ex * ex - ey * ey));
      const float box = sig(40.0f * (h - x0)) * sig(40.0f * (x1 - h)) * band;
      const float stripe = std::sin(h * frequency + phase) > 0.6f ? 0.8f * band : 0.0f;
      const std::size_t at = static_cast<std::size_t>(r * kCols + c);
      for (std::size_t ch = 0; ch < 3; ++ch) {
        const float p = planes[ch][at];
        float a = mode < 0.3f ? ell * (p + box * box_colour[ch]) : mode < 0.5f ? ell * (p + stripe) : ell * p;
        a = std::clamp(a, 0.0f, 1.0f);
        float& in = input[ch * kPlaneValues + at];
        float& out = target[ch * kPlaneValues + at];
        in = 1.0f - (1.0f - in) * (1.0f - a);
        out = 1.0f - (1.0f - out) * (1.0f - a);
      }
    }
  }
}

}  // namespace vz::eyetrain
