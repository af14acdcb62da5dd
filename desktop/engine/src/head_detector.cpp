#include "vz/engine/head_detector.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>

namespace vz::engine {
namespace {

constexpr int64_t kWidth = HeadDetector::kInputWidth;
constexpr int64_t kHeight = HeadDetector::kInputHeight;
constexpr int64_t kPlane = kWidth * kHeight;
constexpr float kGrey = 114.0f / 255.0f;
constexpr float kScoreThreshold = 0.14f;

// Byte value / 255, as the division gives it.
constexpr std::array<float, 256> kUnit = [] {
  std::array<float, 256> t{};
  for (int v = 0; v < 256; ++v) t[v] = static_cast<float>(v) / 255.0f;
  return t;
}();

// What every row shares: the input columns the frame covers and the byte offset of each one's pixel.
struct RowPlan {
  int64_t begin = 0, end = 0;  // columns [begin, end) take frame pixels; the rest are grey
  std::array<uint64_t, kWidth> offset{};
};

RowPlan plan_rows(const Frame& frame, const Letterbox& g) {
  RowPlan plan;
  plan.begin = std::clamp<int64_t>(g.pad_x, 0, kWidth);
  plan.end = std::clamp<int64_t>(g.pad_x + g.new_width, plan.begin, kWidth);
  for (int64_t c = plan.begin; c < plan.end; ++c) {
    const uint64_t sx =
        std::min(static_cast<uint64_t>((static_cast<float>(c - g.pad_x) + 0.5f) / g.scale), frame.width - 1);
    plan.offset[c] = sx * frame.channels;
  }
  return plan;
}

void fill_row(const Frame& frame, const Letterbox& g, const RowPlan& plan, int64_t r, float* input) {
  float* red = input + r * kWidth;
  float* green = red + kPlane;
  float* blue = green + kPlane;
  const bool row_inside = r >= g.pad_y && r < g.pad_y + g.new_height;
  const int64_t begin = row_inside ? plan.begin : kWidth, end = row_inside ? plan.end : kWidth;
  for (int64_t c = 0; c < begin; ++c) red[c] = green[c] = blue[c] = kGrey;
  if (row_inside) {
    const uint64_t sy =
        std::min(static_cast<uint64_t>((static_cast<float>(r - g.pad_y) + 0.5f) / g.scale), frame.height - 1);
    const uint8_t* row = frame.pixels.data() + sy * frame.width * frame.channels;
    for (int64_t c = begin; c < end; ++c) {
      const uint8_t* p = row + plan.offset[c];
      red[c] = kUnit[p[0]];
      green[c] = kUnit[p[1]];
      blue[c] = kUnit[p[2]];
    }
  }
  for (int64_t c = end; c < kWidth; ++c) red[c] = green[c] = blue[c] = kGrey;
}

}  // namespace

Letterbox letterbox_geometry(uint64_t frame_width, uint64_t frame_height) {
  Letterbox g;
  g.scale = std::min(static_cast<float>(kWidth) / static_cast<float>(frame_width),
                     static_cast<float>(kHeight) / static_cast<float>(frame_height));
  g.new_width = static_cast<int64_t>(std::round(static_cast<float>(frame_width) * g.scale));
  g.new_height = static_cast<int64_t>(std::round(static_cast<float>(frame_height) * g.scale));
  g.pad_x = (kWidth - g.new_width) / 2;
  g.pad_y = (kHeight - g.new_height) / 2;
  return g;
}

void letterbox_rows(const Frame& frame, const Letterbox& geometry, std::span<float> input) {
  const RowPlan plan = plan_rows(frame, geometry);
  tbb::parallel_for(int64_t{0}, kHeight, [&](int64_t r) { fill_row(frame, geometry, plan, r, input.data()); });
}

void letterbox_rows_serial(const Frame& frame, const Letterbox& geometry, std::span<float> input) {
  const RowPlan plan = plan_rows(frame, geometry);
  for (int64_t r = 0; r < kHeight; ++r) fill_row(frame, geometry, plan, r, input.data());
}

float head_overlap(const HeadBox& a, const HeadBox& b) {
  const float inter = std::max(std::min(a[2], b[2]) - std::max(a[0], b[0]), 0.0f) *
                      std::max(std::min(a[3], b[3]) - std::max(a[1], b[1]), 0.0f);
  const float uni = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter;
  if (!(uni > 0.0f)) return 0.0f;
  return inter / uni;
}

std::vector<HeadCandidate> suppress_overlaps(std::span<const HeadCandidate> sorted) {
  std::vector<HeadCandidate> kept;
  for (const HeadCandidate& c : sorted) {
    const bool dropped = std::any_of(kept.begin(), kept.end(),
                                     [&](const HeadCandidate& k) { return head_overlap(c.box, k.box) >= 0.5f; });
    if (!dropped) kept.push_back(c);
  }
  return kept;
}

std::optional<HeadCandidate> choose_head(std::span<const HeadCandidate> kept, const std::optional<HeadBox>& carried) {
  if (carried) {
    const HeadCandidate* best = nullptr;
    float best_overlap = 0.1f;
    for (const HeadCandidate& k : kept) {
      const float o = head_overlap(k.box, *carried);
      if (o > 0.1f && o >= best_overlap) {
        best = &k;
        best_overlap = o;
      }
    }
    if (best) return *best;
  }
  if (kept.empty()) return std::nullopt;
  return kept.front();
}

Result<HeadDetector> HeadDetector::load(const std::filesystem::path& model) {
  auto session = open_session(model, ExecProvider::kCpu, std::nullopt);
  if (!session) return std::unexpected(session.error());
  HeadDetector d;
  d.session = std::move(*session);
  return d;
}

Result<HeadDetection> HeadDetector::detect(const Frame& frame) {
  const auto start = std::chrono::steady_clock::now();
  if (!is_readable(frame)) {
    return std::unexpected(Error{"the frame's buffer holds " + std::to_string(frame.pixels.size()) + " bytes, not " +
                                 std::to_string(frame.width) + " x " + std::to_string(frame.height) + " x " +
                                 std::to_string(frame.channels)});
  }
  const Letterbox g = letterbox_geometry(frame.width, frame.height);
  letterbox_rows(frame, g, input);

  const std::vector<ort::TensorInput> inputs = {{"images", input, {1, 3, kHeight, kWidth}}};
  static const std::vector<std::string> kOutputs = {"output0"};
  auto outputs = session.run(inputs, kOutputs);
  if (!outputs) return std::unexpected(outputs.error());
  auto out = (*outputs)[0].float_tensor();
  if (!out) return std::unexpected(Error{"output0: " + out.error().message});
  if (out->shape.size() < 3) {
    return std::unexpected(Error{"output0 has " + std::to_string(out->shape.size()) + " dimensions, not 3"});
  }
  const int64_t n_signed = out->shape[2];
  if (n_signed < 0 || out->data.size() / 5 < static_cast<uint64_t>(n_signed)) {
    return std::unexpected(Error{"output0 holds " + std::to_string(out->data.size()) + " values, fewer than 5 x " +
                                 std::to_string(n_signed)});
  }
  const size_t n = static_cast<size_t>(n_signed);
  const std::span<const float> o = out->data;

  std::vector<HeadCandidate> candidates;
  for (size_t i = 0; i < n; ++i) {
    const float score = o[4 * n + i];
    if (!(score >= kScoreThreshold)) continue;
    const float cx = o[i], cy = o[n + i], w = o[2 * n + i], h = o[3 * n + i];
    const float px = static_cast<float>(g.pad_x), py = static_cast<float>(g.pad_y);
    candidates.push_back({{(cx - w / 2 - px) / g.scale, (cy - h / 2 - py) / g.scale, (cx + w / 2 - px) / g.scale,
                           (cy + h / 2 - py) / g.scale},
                          score});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const HeadCandidate& a, const HeadCandidate& b) { return a.score > b.score; });
  const std::vector<HeadCandidate> kept = suppress_overlaps(candidates);
  const std::optional<HeadCandidate> chosen = choose_head(kept, carried_box);

  HeadDetection result;
  result.kept = kept.size();
  if (chosen) {
    carried_box = chosen->box;
    result.found = true;
    result.box = chosen->box;
    result.score = chosen->score;
  } else {
    carried_box.reset();
  }
  const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  result.elapsed_ms = std::max(elapsed, 0.0);
  return result;
}

}  // namespace vz::engine
