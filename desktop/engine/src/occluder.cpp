#include "vz/engine/occluder.h"

#include <sys/stat.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "vz/core/log.h"

namespace vz::engine {
namespace {

constexpr int kN = kOccluderGrid;

// The face outline as a closed polygon of landmark indices.
constexpr std::array<uint16_t, 36> kOutline = {10,  338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288,
                                               397, 365, 379, 378, 400, 377, 152, 148, 176, 149, 150, 136,
                                               172, 58,  132, 93,  234, 127, 162, 21,  54,  103, 67,  109};

struct Region {
  std::vector<std::vector<uint16_t>> parts;
};
// Bit i of a report is region i.
const std::array<Region, 6> kRegions = {{
    {{{151, 9, 108, 337, 107, 336}}},                                 // forehead
    {{{162, 21, 127, 54}, {389, 251, 356, 284}}},                     // temples
    {{{159, 145, 33, 133}, {386, 374, 263, 362}}},                    // eyes
    {{{1, 4, 5, 195, 98, 327}}},                                      // nose
    {{{13, 14, 0, 17, 61, 291, 152, 199}}},                           // mouth and chin
    {{{205, 50, 187, 172, 132}, {425, 280, 411, 397, 361}}},          // cheeks
}};

const char kOffSuffix[] = "the sliders will edit a hand over the face too";

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::max(0.0, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

std::string shape_text(const std::vector<int64_t>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

// Opens the session on first use. False (and the occluder off, with one line) when it cannot.
bool open_occluder(const OccluderContext& ctx) {
  OccluderState& st = ctx.occluder;
  const std::filesystem::path model = ctx.models_dir / "selfie_multiclass.onnx";
  struct stat info {};
  if (::stat(model.c_str(), &info) != 0) {
    core::log_line(core::kEngineLog, "no occluder (" + model.string() + " is missing): " + kOffSuffix);
    st.off = true;
    return false;
  }
  auto fail = [&](const std::string& message) {
    core::log_line(core::kEngineLog, std::string("no occluder, ") + kOffSuffix + ": " + message);
    st.off = true;
    return false;
  };
  std::optional<std::filesystem::path> root;
  if (!ctx.cache_dir.empty()) root = ctx.cache_dir;
  const std::filesystem::path cache = model_cache_dir(model, "coreml-nn-gpu", root);
  std::error_code ec;
  std::filesystem::create_directories(cache, ec);
  if (ec) return fail(cache.string() + ": " + ec.message());
  auto options = ort::SessionOptions::create();
  if (!options) return fail(options.error().message);
  if (auto r = options->set_graph_optimization_level(ort::c::kGraphOptimizationLayout); !r) return fail(r.error().message);
  if (auto r = options->set_intra_op_threads(2); !r) return fail(r.error().message);
  ProviderDescription coreml;
  coreml.name = "CoreML";
  coreml.options = {{"ModelFormat", "NeuralNetwork"},
                    {"RequireStaticInputShapes", "1"},
                    {"MLComputeUnits", "CPUAndGPU"},
                    {"ModelCacheDirectory", cache.string()}};
  if (auto r = apply_provider(*options, coreml); !r) return fail(r.error().message);
  auto session = ort::Session::create(model, *options);
  if (!session) return fail(session.error().message);
  st.session = std::move(*session);
  st.input.assign(kOccluderInputValues, 0.0f);
  return true;
}

// Runs the model on the filled input; the logits are copied out (the output dies with the run).
Result<void> run_occluder(OccluderState& st, std::vector<float>& logits) {
  auto inputs = st.session->input_names();
  if (!inputs) return std::unexpected(inputs.error());
  auto outputs = st.session->output_names();
  if (!outputs) return std::unexpected(outputs.error());
  if (inputs->empty() || outputs->empty()) return std::unexpected(Error{"the occluder's model has no input or output"});
  const std::vector<ort::TensorInput> tensors = {{inputs->front(), st.input, {1, kN, kN, 3}}};
  const std::vector<std::string> names = {outputs->front()};
  auto result = st.session->run(tensors, names);
  if (!result) return std::unexpected(result.error());
  auto out = (*result)[0].float_tensor();
  if (!out) return std::unexpected(out.error());
  if (out->data.size() != kOccluderCells * kOccluderClasses) {
    return std::unexpected(Error{"the occluder's model gave " + shape_text(out->shape) + ", not [1, 256, 256, 6]"});
  }
  logits.assign(out->data.begin(), out->data.end());
  return {};
}

struct GridPoint {
  float x, y;
};

GridPoint to_grid(const OccluderSquare& sq, float x, float y) {
  const float f = static_cast<float>(kN) / (sq.x1 - sq.x0);
  return {(x - sq.x0) * f, (y - sq.y0) * f};
}

// Passes of the separable opening with running window counts: `erode` keeps a cell when all seven
// window cells are set inside the grid, otherwise (dilate) sets it when any is.
void window_pass(const uint8_t* in, uint8_t* out, bool horizontal, bool erode) {
  const int want = erode ? 7 : 1;
  if (horizontal) {
    for (int r = 0; r < kN; ++r) {
      const uint8_t* row = in + r * kN;
      int count = 0;
      for (int c = 0; c <= 3; ++c) count += row[c] != 0;  // window of cell 0: columns 0..3
      for (int c = 0; c < kN; ++c) {
        out[r * kN + c] = count >= want;
        if (c + 4 < kN) count += row[c + 4] != 0;
        if (c - 3 >= 0) count -= row[c - 3] != 0;
      }
    }
    return;
  }
  std::array<int, kN> count{};
  for (int r = 0; r <= 3; ++r) {
    for (int c = 0; c < kN; ++c) count[c] += in[r * kN + c] != 0;
  }
  for (int r = 0; r < kN; ++r) {
    for (int c = 0; c < kN; ++c) out[r * kN + c] = count[c] >= want;
    if (r + 4 < kN) {
      for (int c = 0; c < kN; ++c) count[c] += in[(r + 4) * kN + c] != 0;
    }
    if (r - 3 >= 0) {
      for (int c = 0; c < kN; ++c) count[c] -= in[(r - 3) * kN + c] != 0;
    }
  }
}

void dilate4(std::vector<uint8_t>& grid) {
  const std::vector<uint8_t> before = grid;
  for (int r = 0; r < kN; ++r) {
    for (int c = 0; c < kN; ++c) {
      if (!before[r * kN + c]) continue;
      if (c > 0) grid[r * kN + c - 1] = 1;
      if (c + 1 < kN) grid[r * kN + c + 1] = 1;
      if (r > 0) grid[(r - 1) * kN + c] = 1;
      if (r + 1 < kN) grid[(r + 1) * kN + c] = 1;
    }
  }
}

// The grid cell holding a point, or -1 outside the grid (or not a number).
int cell_of(float gx, float gy) {
  if (!(gx >= 0.0f && gx < static_cast<float>(kN) && gy >= 0.0f && gy < static_cast<float>(kN))) return -1;
  return static_cast<int>(gy) * kN + static_cast<int>(gx);
}

// Sums the R, G, B bytes of each cell's samples on one grid row: K columns per cell from `cols`
// (-1 outside the frame) on each of the `used` sample rows.
template <int K>
void sum_cells(const uint8_t* const* sample_rows, int used, const int64_t* cols, const bool* whole_column,
               uint32_t* sums) {
  for (int c = 0; c < kN; ++c) {
    const int64_t* cc = cols + c * K;
    uint32_t r = 0, g = 0, b = 0;
    for (int y = 0; y < used; ++y) {
      const uint8_t* row = sample_rows[y];
      for (int sx = 0; sx < K; ++sx) {
        if (!whole_column[c] && cc[sx] < 0) continue;
        const uint8_t* p = row + cc[sx];
        r += p[0], g += p[1], b += p[2];
      }
    }
    sums[3 * c] = r, sums[3 * c + 1] = g, sums[3 * c + 2] = b;
  }
}

}  // namespace

OccluderSquare occluder_square(const FaceLandmarks& lm) {
  float xmin = std::numeric_limits<float>::infinity(), ymin = xmin;
  float xmax = -xmin, ymax = -xmin;
  for (size_t i = 0; i + 1 < lm.points.size(); i += 2) {
    xmin = std::min(xmin, lm.points[i]), xmax = std::max(xmax, lm.points[i]);
    ymin = std::min(ymin, lm.points[i + 1]), ymax = std::max(ymax, lm.points[i + 1]);
  }
  const float cx = (xmin + xmax) / 2, cy = (ymin + ymax) / 2;
  const float side = 1.85f * std::max({xmax - xmin, ymax - ymin, 1.0f});
  return {cx - side / 2, cy - side / 2, cx + side / 2, cy + side / 2};
}

int occluder_samples(float side) {
  const float scale = side / static_cast<float>(kN);
  if (!(scale > 1.0f)) return 1;
  if (!(scale <= 4.0f)) return 4;
  return static_cast<int>(std::ceil(scale));
}

void occluder_input(const Frame& frame, const OccluderSquare& sq, std::span<float> input) {
  const float scale = (sq.x1 - sq.x0) / static_cast<float>(kN);
  const int k = occluder_samples(sq.x1 - sq.x0);
  // Byte offsets of the sample columns and rows, -1 where a sample falls outside the frame.
  std::vector<int64_t> cols(static_cast<size_t>(kN) * k), rows(static_cast<size_t>(kN) * k);
  const float w = static_cast<float>(frame.width), h = static_cast<float>(frame.height);
  for (int i = 0; i < kN; ++i) {
    for (int s = 0; s < k; ++s) {
      const float t = static_cast<float>(i) + (static_cast<float>(s) + 0.5f) / static_cast<float>(k);
      const float x = sq.x0 + scale * t, y = sq.y0 + scale * t;
      cols[i * k + s] = (x >= 0.0f && x < w) ? static_cast<int64_t>(x) * static_cast<int64_t>(frame.channels) : -1;
      rows[i * k + s] = (y >= 0.0f && y < h) ? static_cast<int64_t>(y) * static_cast<int64_t>(frame.width * frame.channels) : -1;
    }
  }
  // Cells whose samples all fall inside the frame's columns skip the per-sample test.
  std::array<bool, kN> whole_column{};
  for (int c = 0; c < kN; ++c) {
    whole_column[c] = std::all_of(cols.begin() + c * k, cols.begin() + (c + 1) * k, [](int64_t v) { return v >= 0; });
  }
  const bool readable = is_readable(frame);
  const float count = static_cast<float>(k * k);
  tbb::parallel_for(0, kN, [&](int r) {
    // The sample rows inside the frame; the others add nothing.
    std::array<const uint8_t*, 4> sample_rows{};
    int used = 0;
    for (int sy = 0; sy < k && readable; ++sy) {
      if (rows[r * k + sy] >= 0) sample_rows[used++] = frame.pixels.data() + rows[r * k + sy];
    }
    // Whole-number sums first (their order does not matter), then the scaling, row at a time.
    std::array<uint32_t, kN * 3> sums;
    switch (k) {
      case 1: sum_cells<1>(sample_rows.data(), used, cols.data(), whole_column.data(), sums.data()); break;
      case 2: sum_cells<2>(sample_rows.data(), used, cols.data(), whole_column.data(), sums.data()); break;
      case 3: sum_cells<3>(sample_rows.data(), used, cols.data(), whole_column.data(), sums.data()); break;
      default: sum_cells<4>(sample_rows.data(), used, cols.data(), whole_column.data(), sums.data()); break;
    }
    float* o = input.data() + static_cast<size_t>(r) * kN * 3;
    for (size_t i = 0; i < sums.size(); ++i) o[i] = (static_cast<float>(sums[i]) / count) / 127.5f - 1.0f;
  });
}

void open_mask(std::span<uint8_t> grid) {
  std::vector<uint8_t> tmp(kOccluderCells);
  window_pass(grid.data(), tmp.data(), true, true);
  window_pass(tmp.data(), grid.data(), false, true);
  window_pass(grid.data(), tmp.data(), true, false);
  window_pass(tmp.data(), grid.data(), false, false);
}

void fill_polygon(std::span<const std::array<float, 2>> poly, std::span<uint8_t> grid) {
  std::vector<float> crossings;
  crossings.reserve(poly.size());
  for (int r = 0; r < kN; ++r) {
    const float yc = static_cast<float>(r) + 0.5f;
    crossings.clear();
    for (size_t i = 0; i < poly.size(); ++i) {
      const auto& a = poly[i];
      const auto& b = poly[(i + 1) % poly.size()];
      if ((yc >= a[1]) == (yc >= b[1])) continue;
      const float x = a[0] + (yc - a[1]) / (b[1] - a[1]) * (b[0] - a[0]);
      if (std::isfinite(x)) crossings.push_back(x);
    }
    std::stable_sort(crossings.begin(), crossings.end());
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
      const float a = std::clamp(crossings[i], -2.0f, kN + 2.0f);
      const float b = std::clamp(crossings[i + 1], -2.0f, kN + 2.0f);
      const int from = std::max(0, static_cast<int>(std::floor(a)) - 1);
      const int to = std::min(kN - 1, static_cast<int>(std::floor(b)) + 1);
      for (int c = from; c <= to; ++c) {
        const float centre = static_cast<float>(c) + 0.5f;
        if (centre >= crossings[i] && centre <= crossings[i + 1]) grid[r * kN + c] = 1;
      }
    }
  }
}

void occluder_mask(std::span<const float> logits, const FaceLandmarks& lm, const OccluderSquare& sq,
                   std::span<uint8_t> mask) {
  // Class probabilities per cell.
  std::vector<float> prob(kOccluderCells * kOccluderClasses);
  for (size_t cell = 0; cell < kOccluderCells; ++cell) {
    const float* l = logits.data() + cell * kOccluderClasses;
    float* p = prob.data() + cell * kOccluderClasses;
    const float top = *std::max_element(l, l + kOccluderClasses);
    float sum = 0.0f;
    for (size_t k = 0; k < kOccluderClasses; ++k) sum += (p[k] = std::exp(l[k] - top));
    for (size_t k = 0; k < kOccluderClasses; ++k) p[k] /= sum;
  }
  auto P = [&](size_t cell, int k) { return prob[cell * kOccluderClasses + k]; };

  // Outline polygons, shrunk and grown about their mean.
  std::array<GridPoint, kOutline.size()> outline{};
  GridPoint m{0, 0};
  for (size_t i = 0; i < kOutline.size(); ++i) {
    outline[i] = to_grid(sq, lm.x(kOutline[i]), lm.y(kOutline[i]));
    m.x += outline[i].x, m.y += outline[i].y;
  }
  m.x /= static_cast<float>(kOutline.size()), m.y /= static_cast<float>(kOutline.size());
  std::vector<std::array<float, 2>> inner_poly, outer_poly;
  for (const GridPoint& p : outline) {
    inner_poly.push_back({m.x + 0.92f * (p.x - m.x), m.y + 0.92f * (p.y - m.y)});
    outer_poly.push_back({m.x + 1.35f * (p.x - m.x), m.y + 1.35f * (p.y - m.y)});
  }
  std::vector<uint8_t> inner(kOccluderCells, 0), outer(kOccluderCells, 0);
  fill_polygon(inner_poly, inner);
  fill_polygon(outer_poly, outer);

  // The band around the eyes, its normal pointing down the face.
  const GridPoint e1 = to_grid(sq, lm.x(33), lm.y(33)), e2 = to_grid(sq, lm.x(263), lm.y(263));
  const float d = std::max(std::hypot(e2.x - e1.x, e2.y - e1.y), 1.0f);
  float nx = -(e2.y - e1.y) / d, ny = (e2.x - e1.x) / d;
  if (e2.x - e1.x < 0) nx = -nx, ny = -ny;
  const GridPoint mid{(e1.x + e2.x) / 2, (e1.y + e2.y) / 2};
  std::vector<uint8_t> band(kOccluderCells, 0);
  for (int r = 0; r < kN; ++r) {
    for (int c = 0; c < kN; ++c) {
      const float along = (static_cast<float>(c) + 0.5f - mid.x) * nx + (static_cast<float>(r) + 0.5f - mid.y) * ny;
      band[r * kN + c] = -0.6f * d < along && along < 0.45f * d;
    }
  }

  std::vector<uint8_t> other(kOccluderCells), other_open(kOccluderCells), candidate(kOccluderCells);
  for (size_t i = 0; i < kOccluderCells; ++i) other[i] = other_open[i] = P(i, 5) > 0.5f;
  open_mask(other_open);
  for (size_t i = 0; i < kOccluderCells; ++i) {
    const bool gate = other[i] ? (other_open[i] && !band[i]) : (!band[i] || P(i, 2) > 0.5f);
    candidate[i] = inner[i] && P(i, 1) + P(i, 3) < 0.5f && gate;
  }
  std::vector<uint8_t> candidate_open = candidate;
  open_mask(candidate_open);

  std::vector<uint8_t> reach(kOccluderCells), grown(kOccluderCells, 0);
  for (size_t i = 0; i < kOccluderCells; ++i) {
    reach[i] = outer[i] && (P(i, 2) > 0.5f || other_open[i] || candidate_open[i]);
  }
  // Grow from the seeds through reach cells, depth first with an explicit stack.
  std::vector<int> stack;
  for (int i = 0; i < static_cast<int>(kOccluderCells); ++i) {
    const bool seed = reach[i] && inner[i] && !(band[i] && other[i] && P(i, 2) <= 0.5f);
    if (!seed || grown[i]) continue;
    grown[i] = 1;
    stack.push_back(i);
    while (!stack.empty()) {
      const int cell = stack.back();
      stack.pop_back();
      const int r = cell / kN, c = cell % kN;
      const int next[4] = {c > 0 ? cell - 1 : -1, c + 1 < kN ? cell + 1 : -1, r > 0 ? cell - kN : -1,
                           r + 1 < kN ? cell + kN : -1};
      for (int n : next) {
        if (n >= 0 && reach[n] && !grown[n]) {
          grown[n] = 1;
          stack.push_back(n);
        }
      }
    }
  }
  std::vector<uint8_t> near = grown;
  dilate4(near);
  dilate4(near);

  for (size_t i = 0; i < kOccluderCells; ++i) {
    if (!(near[i] && outer[i])) {
      mask[i] = 0;
    } else if (grown[i]) {
      mask[i] = 255;
    } else {
      float v = (inner[i] && !band[i]) ? std::clamp(1.0f - P(i, 3) - P(i, 1), 0.0f, 1.0f)
                                       : std::min(P(i, 2) + (other_open[i] ? P(i, 5) : 0.0f), 1.0f);
      if (!(v >= 0.0f)) v = 0.0f;  // a model that gave non-numbers
      mask[i] = static_cast<uint8_t>(std::min(v * 255.0f + 0.5f, 255.0f));
    }
  }
}

int32_t occluder_report_bits(std::span<const uint8_t> mask, const FaceLandmarks& lm, const OccluderSquare& sq) {
  const float f = static_cast<float>(kN) / (sq.x1 - sq.x0);
  float xmin = std::numeric_limits<float>::infinity(), xmax = -xmin;
  for (size_t i = 0; i < 468; ++i) xmin = std::min(xmin, lm.x(i)), xmax = std::max(xmax, lm.x(i));
  const float q = std::max((xmax - xmin) * f / 20.0f, 1.0f);
  auto covered = [&](uint16_t index) {
    const GridPoint g = to_grid(sq, lm.x(index), lm.y(index));
    const GridPoint taps[5] = {{g.x, g.y}, {g.x + q, g.y}, {g.x - q, g.y}, {g.x, g.y + q}, {g.x, g.y - q}};
    int hits = 0;
    for (const GridPoint& t : taps) {
      const int cell = cell_of(std::floor(t.x), std::floor(t.y));
      if (cell >= 0 && mask[cell] >= 128) ++hits;
    }
    return hits > 2;
  };
  int32_t bits = 0;
  for (size_t b = 0; b < kRegions.size(); ++b) {
    for (const auto& part : kRegions[b].parts) {
      const auto n = std::count_if(part.begin(), part.end(), covered);
      if (2 * static_cast<size_t>(n) >= part.size()) {
        bits |= 1 << b;
        break;
      }
    }
  }
  return bits;
}

std::optional<OccluderMask> occluder_step(const OccluderContext& ctx, const Frame& frame,
                                          const FaceLandmarks* landmarks, double time_ms) {
  const auto start = std::chrono::steady_clock::now();
  if (!landmarks || landmarks->points.size() < kLandmarkValues || !is_readable(frame)) return std::nullopt;

  bool due = false;
  std::function<void(int32_t, double)> report;
  {
    std::lock_guard lock(ctx.recorder_tap_mutex);
    std::optional<RecorderTap>& tap = ctx.recorder_tap;
    if (tap && tap->recording && tap->recording() && !(time_ms - tap->last_report_ms < kOccluderReportIntervalMs)) {
      due = true;
      tap->last_report_ms = time_ms;
      report = tap->report;
    }
  }
  const bool wants = ctx.renderer_wants_frame.load(std::memory_order_relaxed);
  if (!wants && !due) return std::nullopt;

  OccluderMask out;
  out.mask.assign(kOccluderCells, 0);
  OccluderSquare sq;
  {
    std::lock_guard lock(ctx.occluder_mutex);
    OccluderState& st = ctx.occluder;
    if (st.off) return std::nullopt;
    if (!st.session && !open_occluder(ctx)) return std::nullopt;
    sq = occluder_square(*landmarks);
    occluder_input(frame, sq, st.input);
    std::vector<float> logits;
    if (auto r = run_occluder(st, logits); !r) {
      core::log_line(core::kEngineLog, "the occluder failed, off from now: " + r.error().message);
      st.session.reset();
      st.off = true;
      return std::nullopt;
    }
    occluder_mask(logits, *landmarks, sq, out.mask);
  }
  if (due && report) report(occluder_report_bits(out.mask, *landmarks, sq), time_ms);
  if (!wants) return std::nullopt;
  out.x0 = sq.x0, out.y0 = sq.y0, out.x1 = sq.x1, out.y1 = sq.y1;
  out.elapsed_ms = ms_since(start);
  return out;
}

}  // namespace vz::engine
