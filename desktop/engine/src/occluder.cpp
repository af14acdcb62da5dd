#include "vz/engine/occluder.h"

#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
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
    {{{151, 9, 108, 337, 107, 336}}},                         // forehead
    {{{162, 21, 127, 54}, {389, 251, 356, 284}}},             // temples
    {{{159, 145, 33, 133}, {386, 374, 263, 362}}},            // eyes
    {{{1, 4, 5, 195, 98, 327}}},                              // nose
    {{{13, 14, 0, 17, 61, 291, 152, 199}}},                   // mouth and chin
    {{{205, 50, 187, 172, 132}, {425, 280, 411, 397, 361}}},  // cheeks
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
  if (auto r = options->set_graph_optimization_level(ort::c::kGraphOptimizationLayout); !r)
    return fail(r.error().message);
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

// Runs the model on the filled input: its first output, checked to hold 256 x 256 x 6 floats. The
// logits are read from it in place (a frame's copy would be 1.5 MB).
Result<ort::Value> run_occluder(OccluderState& st) {
  auto inputs = st.session->input_names();
  if (!inputs) return std::unexpected(inputs.error());
  auto outputs = st.session->output_names();
  if (!outputs) return std::unexpected(outputs.error());
  if (inputs->empty() || outputs->empty()) return std::unexpected(Error{"the occluder's model has no input or output"});
  const std::vector<ort::TensorInput> tensors = {{inputs->front(), st.input, {1, kN, kN, 3}}};
  const std::vector<std::string> names = {outputs->front()};
  auto result = st.session->run(tensors, names);
  if (!result) return std::unexpected(result.error());
  ort::Value value = std::move((*result)[0]);
  auto out = value.float_tensor();
  if (!out) return std::unexpected(out.error());
  if (out->data.size() != kOccluderCells * kOccluderClasses) {
    return std::unexpected(Error{"the occluder's model gave " + shape_text(out->shape) + ", not [1, 256, 256, 6]"});
  }
  return value;
}

struct GridPoint {
  float x, y;
};

GridPoint to_grid(const OccluderSquare& sq, float x, float y) {
  const float f = static_cast<float>(kN) / (sq.x1 - sq.x0);
  return {(x - sq.x0) * f, (y - sq.y0) * f};
}

// One pass of the separable opening, over rows (horizontal) or columns, on cells that are 0 or 1:
// `erode` keeps a cell when all seven window cells are set inside the grid, otherwise (dilate) sets it
// when any is. Straight byte-wise AND / OR of the window, which the compiler vectorises.
void window_pass(const uint8_t* in, uint8_t* out, bool horizontal, bool erode) {
  if (horizontal) {
    std::array<uint8_t, kN + 6> row{};  // three unset cells either side of the grid
    for (int r = 0; r < kN; ++r) {
      std::copy_n(in + r * kN, kN, row.begin() + 3);
      uint8_t* o = out + r * kN;
      const uint8_t* w = row.data();
      if (erode) {
        for (int c = 0; c < kN; ++c) o[c] = w[c] & w[c + 1] & w[c + 2] & w[c + 3] & w[c + 4] & w[c + 5] & w[c + 6];
      } else {
        for (int c = 0; c < kN; ++c) o[c] = w[c] | w[c + 1] | w[c + 2] | w[c + 3] | w[c + 4] | w[c + 5] | w[c + 6];
      }
    }
    return;
  }
  for (int r = 0; r < kN; ++r) {
    uint8_t* o = out + r * kN;
    if (erode && (r < 3 || r + 3 >= kN)) {  // the window reaches outside the grid
      std::fill_n(o, kN, uint8_t{0});
      continue;
    }
    const int first = std::max(r - 3, 0), last = std::min(r + 3, kN - 1);
    std::copy_n(in + first * kN, kN, o);
    for (int q = first + 1; q <= last; ++q) {
      const uint8_t* src = in + q * kN;
      if (erode) {
        for (int c = 0; c < kN; ++c) o[c] &= src[c];
      } else {
        for (int c = 0; c < kN; ++c) o[c] |= src[c];
      }
    }
  }
}

// Widens the set cells by one in the 4-neighbourhood (cells are 0 or 1).
void dilate4(const uint8_t* in, uint8_t* out) {
  static constexpr std::array<uint8_t, kN> kNone{};
  for (int r = 0; r < kN; ++r) {
    const uint8_t* row = in + r * kN;
    const uint8_t* up = r > 0 ? row - kN : kNone.data();
    const uint8_t* down = r + 1 < kN ? row + kN : kNone.data();
    uint8_t* o = out + r * kN;
    o[0] = row[0] | row[1] | up[0] | down[0];
    for (int c = 1; c + 1 < kN; ++c) o[c] = row[c - 1] | row[c] | row[c + 1] | up[c] | down[c];
    o[kN - 1] = row[kN - 2] | row[kN - 1] | up[kN - 1] | down[kN - 1];
  }
}

// Four cells at a time in single precision (the GNU vector extension); lane operations round as the
// scalar ones do.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));

Float4 splat(float v) { return Float4{v, v, v, v}; }
// std::clamp(v, 0, 1) and std::min(v, 1) lane by lane, not-a-number passing through as they pass it.
Float4 clamp01(Float4 v) { return v < 0.0f ? splat(0.0f) : (1.0f < v ? splat(1.0f) : v); }
Float4 at_most_1(Float4 v) { return 1.0f < v ? splat(1.0f) : v; }
// A probability as a mask byte: v x 255 + 0.5 truncated, at most 255; not a number gives 0.
Int4 to_byte(Float4 v) {
  v = v >= 0.0f ? v : splat(0.0f);
  const Float4 scaled = v * 255.0f + 0.5f;
  return __builtin_convertvector(255.0f < scaled ? splat(255.0f) : scaled, Int4);
}

// The opening of a grid of 0s and 1s in place, `tmp` a grid to work in.
void open_grid(uint8_t* grid, uint8_t* tmp) {
  window_pass(grid, tmp, true, true);
  window_pass(tmp, grid, false, true);
  window_pass(grid, tmp, true, false);
  window_pass(tmp, grid, false, false);
}

// The grid cell holding a point, or -1 outside the grid (or not a number).
int cell_of(float gx, float gy) {
  if (!(gx >= 0.0f && gx < static_cast<float>(kN) && gy >= 0.0f && gy < static_cast<float>(kN))) return -1;
  return static_cast<int>(gy) * kN + static_cast<int>(gx);
}

// Sums the R, G, B bytes of each cell's samples on one grid row: K columns per cell from `cols`
// (-1 outside the frame) on each of the `used` sample rows. With four bytes per pixel, cells whose
// columns all lie in the frame load each sample row's K pixels into one vector and sum them as
// 16-bit lanes (at most 4 x 2 x 255 per lane); the sums are whole numbers, so their order does not
// matter.
template <int K, bool kFour>
void sum_cells(const uint8_t* const* sample_rows, int used, const int64_t* cols, const bool* whole_column,
               uint32_t* sums) {
  for (int c = 0; c < kN; ++c) {
    const int64_t* cc = cols + c * K;
    uint32_t r = 0, g = 0, b = 0;
#if defined(__SSE2__)
    if (kFour && whole_column[c]) {
      const __m128i zero = _mm_setzero_si128();
      __m128i acc = zero;
      for (int y = 0; y < used; ++y) {
        const uint8_t* row = sample_rows[y];
        int32_t px[4] = {0, 0, 0, 0};
        for (int sx = 0; sx < K; ++sx) std::memcpy(&px[sx], row + cc[sx], 4);
        const __m128i pixels = _mm_setr_epi32(px[0], px[1], px[2], px[3]);
        acc = _mm_add_epi16(acc, _mm_unpacklo_epi8(pixels, zero));
        acc = _mm_add_epi16(acc, _mm_unpackhi_epi8(pixels, zero));
      }
      alignas(16) uint16_t lanes[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
      sums[3 * c] = lanes[0] + lanes[4], sums[3 * c + 1] = lanes[1] + lanes[5], sums[3 * c + 2] = lanes[2] + lanes[6];
      continue;
    }
#endif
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

template <int K>
void sum_cells(bool four, const uint8_t* const* sample_rows, int used, const int64_t* cols, const bool* whole_column,
               uint32_t* sums) {
  if (four) {
    sum_cells<K, true>(sample_rows, used, cols, whole_column, sums);
  } else {
    sum_cells<K, false>(sample_rows, used, cols, whole_column, sums);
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
      rows[i * k + s] =
          (y >= 0.0f && y < h) ? static_cast<int64_t>(y) * static_cast<int64_t>(frame.width * frame.channels) : -1;
    }
  }
  // Cells whose samples all fall inside the frame's columns skip the per-sample test.
  std::array<bool, kN> whole_column{};
  for (int c = 0; c < kN; ++c) {
    whole_column[c] = std::all_of(cols.begin() + c * k, cols.begin() + (c + 1) * k, [](int64_t v) { return v >= 0; });
  }
  const bool readable = is_readable(frame), four = frame.channels >= 4;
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
      case 1: sum_cells<1>(four, sample_rows.data(), used, cols.data(), whole_column.data(), sums.data()); break;
      case 2: sum_cells<2>(four, sample_rows.data(), used, cols.data(), whole_column.data(), sums.data()); break;
      case 3: sum_cells<3>(four, sample_rows.data(), used, cols.data(), whole_column.data(), sums.data()); break;
      default: sum_cells<4>(four, sample_rows.data(), used, cols.data(), whole_column.data(), sums.data()); break;
    }
    float* o = input.data() + static_cast<size_t>(r) * kN * 3;
    for (size_t i = 0; i < sums.size(); ++i) o[i] = (static_cast<float>(sums[i]) / count) / 127.5f - 1.0f;
  });
}

void open_mask(std::span<uint8_t> grid) {
  std::vector<uint8_t> tmp(kOccluderCells);
  for (uint8_t& v : grid) v = v != 0;
  open_grid(grid.data(), tmp.data());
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
  OccluderScratch scratch;
  occluder_mask(logits, lm, sq, mask, scratch);
}

void occluder_mask(std::span<const float> logits, const FaceLandmarks& lm, const OccluderSquare& sq,
                   std::span<uint8_t> mask, OccluderScratch& scratch) {
  // The working grids, 65536 cells each.
  enum Grid {
    kInner,
    kOuter,
    kBand,
    kTests,
    kSoftOpen,
    kSoftClosed,
    kOtherGrid,
    kOtherOpen,
    kCandidate,
    kReach,
    kSeed,
    kGrown,
    kWider,
    kNear,
    kWindow,
    kGridCount
  };
  scratch.grids.resize(kGridCount * kOccluderCells);
  // Plain pointers, not spans: byte stores may alias anything, and a span read through a reference
  // would be read again after each of them.
  uint8_t* const base = scratch.grids.data();
  uint8_t* const inner = base + kInner * kOccluderCells;
  uint8_t* const outer = base + kOuter * kOccluderCells;
  uint8_t* const band = base + kBand * kOccluderCells;
  uint8_t* const tests = base + kTests * kOccluderCells;
  uint8_t* const soft_open = base + kSoftOpen * kOccluderCells;
  uint8_t* const soft_closed = base + kSoftClosed * kOccluderCells;
  uint8_t* const other = base + kOtherGrid * kOccluderCells;
  uint8_t* const other_open = base + kOtherOpen * kOccluderCells;
  uint8_t* const candidate = base + kCandidate * kOccluderCells;
  uint8_t* const reach = base + kReach * kOccluderCells;
  uint8_t* const seed = base + kSeed * kOccluderCells;
  uint8_t* const grown = base + kGrown * kOccluderCells;
  uint8_t* const wider = base + kWider * kOccluderCells;
  uint8_t* const near = base + kNear * kOccluderCells;
  uint8_t* const window = base + kWindow * kOccluderCells;
  std::fill_n(inner, kOccluderCells, 0);
  std::fill_n(outer, kOccluderCells, 0);
  std::fill_n(grown, kOccluderCells, 0);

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
  fill_polygon(inner_poly, std::span(inner, kOccluderCells));
  fill_polygon(outer_poly, std::span(outer, kOccluderCells));

  // The band around the eyes, its normal pointing down the face.
  const GridPoint e1 = to_grid(sq, lm.x(33), lm.y(33)), e2 = to_grid(sq, lm.x(263), lm.y(263));
  const float d = std::max(std::hypot(e2.x - e1.x, e2.y - e1.y), 1.0f);
  float nx = -(e2.y - e1.y) / d, ny = (e2.x - e1.x) / d;
  if (e2.x - e1.x < 0) nx = -nx, ny = -ny;
  const GridPoint mid{(e1.x + e2.x) / 2, (e1.y + e2.y) / 2};
  for (int r = 0; r < kN; ++r) {
    for (int c = 0; c < kN; ++c) {
      const float along = (static_cast<float>(c) + 0.5f - mid.x) * nx + (static_cast<float>(r) + 0.5f - mid.y) * ny;
      band[r * kN + c] = (-0.6f * d < along) & (along < 0.45f * d);
    }
  }

  // Per cell, a softmax over the six logits (classes 0 and 4 only take part in the normalisation),
  // kept as the tests the masks make of it and the cell's two possible soft mask values. Cells are
  // independent: rows of them on the shared pool. The tests are bits: p5 > 0.5 (other objects),
  // p1 + p3 < 0.5 (neither hair nor face skin), p2 > 0.5 (body skin), p2 <= 0.5.
  constexpr int kOther = 0, kNotHairOrFace = 1, kBody = 2, kNotBody = 3;
  tbb::parallel_for(0, kN, [&, inner, band, tests, soft_open, soft_closed](int r) {
    // The row's logits class by class, the largest per cell (as max_element finds it: a value that
    // is not a number is passed over unless it comes first) and the exponentials; then the rest four
    // cells at a time.
    std::array<std::array<float, kN>, kOccluderClasses> e;
    std::array<float, kN> top;
    const float* row = logits.data() + static_cast<size_t>(r) * kN * kOccluderClasses;
    for (int c = 0; c < kN; ++c) {
      for (size_t k = 0; k < kOccluderClasses; ++k) e[k][c] = row[c * kOccluderClasses + k];
    }
    top = e[0];
    for (size_t k = 1; k < kOccluderClasses; ++k) {
      for (int c = 0; c < kN; ++c) top[c] = top[c] < e[k][c] ? e[k][c] : top[c];
    }
    for (size_t k = 0; k < kOccluderClasses; ++k) {
      for (int c = 0; c < kN; ++c) e[k][c] = std::exp(e[k][c] - top[c]);
    }
    const size_t base = static_cast<size_t>(r) * kN;
    for (int c = 0; c < kN; c += 4) {
      Float4 ek[kOccluderClasses];
      for (size_t k = 0; k < kOccluderClasses; ++k) std::memcpy(&ek[k], e[k].data() + c, sizeof(Float4));
      Float4 sum = splat(0.0f);
      for (size_t k = 0; k < kOccluderClasses; ++k) sum += ek[k];
      const Float4 p1 = ek[1] / sum, p2 = ek[2] / sum, p3 = ek[3] / sum, p5 = ek[5] / sum;
      const Int4 test = ((p5 > 0.5f) & (1 << kOther)) | ((p1 + p3 < 0.5f) & (1 << kNotHairOrFace)) |
                        ((p2 > 0.5f) & (1 << kBody)) | ((p2 <= 0.5f) & (1 << kNotBody));
      // The soft value: inside the face and off the eye band, what is neither hair nor face skin;
      // elsewhere body skin, plus other objects where those survived the opening.
      const Int4 face = to_byte(clamp01(1.0f - p3 - p1));
      const Int4 open = to_byte(at_most_1(p2 + p5)), closed = to_byte(at_most_1(p2 + 0.0f));
      for (int q = 0; q < 4; ++q) {
        const size_t i = base + c + q;
        const bool in_face = inner[i] && !band[i];
        tests[i] = static_cast<uint8_t>(test[q]);
        soft_open[i] = static_cast<uint8_t>(in_face ? face[q] : open[q]);
        soft_closed[i] = static_cast<uint8_t>(in_face ? face[q] : closed[q]);
      }
    }
  });

  // The cell tests below work on grids of 0s and 1s with bitwise operators (no branches).
  auto test = [tests](size_t i, int bit) { return static_cast<uint8_t>((tests[i] >> bit) & 1); };
  for (size_t i = 0; i < kOccluderCells; ++i) other[i] = other_open[i] = test(i, kOther);
  open_grid(other_open, window);
  for (size_t i = 0; i < kOccluderCells; ++i) {
    const uint8_t off_band = band[i] ^ 1, body = test(i, kBody);
    // Other objects only where they survived the opening and lie off the eye band; otherwise off the
    // band, or body skin on it.
    const uint8_t gate = (other[i] & other_open[i] & off_band) | ((other[i] ^ 1) & (off_band | body));
    candidate[i] = inner[i] & test(i, kNotHairOrFace) & gate;
  }
  open_grid(candidate, window);
  const uint8_t* const candidate_open = candidate;

  for (size_t i = 0; i < kOccluderCells; ++i) {
    reach[i] = outer[i] & (test(i, kBody) | other_open[i] | candidate_open[i]);
    // Every reach cell inside the face seeds the growth, except other objects on the eye band that
    // are not body skin.
    seed[i] = reach[i] & inner[i] & ((band[i] & other[i] & test(i, kNotBody)) ^ 1);
  }
  // Grow from the seeds through reach cells, depth first with an explicit stack.
  std::vector<int>& stack = scratch.stack;
  stack.clear();
  for (int i = 0; i < static_cast<int>(kOccluderCells); ++i) {
    if (!seed[i] || grown[i]) continue;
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
  dilate4(grown, wider);
  dilate4(wider, near);

  for (size_t i = 0; i < kOccluderCells; ++i) {
    // 0 unless near and outer; 255 where grown; else the soft value (with other objects where open).
    const uint8_t open = static_cast<uint8_t>(-other_open[i]), shown = static_cast<uint8_t>(-(near[i] & outer[i]));
    const uint8_t soft = (soft_open[i] & open) | (soft_closed[i] & static_cast<uint8_t>(~open));
    mask[i] = (soft | static_cast<uint8_t>(-grown[i])) & shown;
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
    auto output = run_occluder(st);
    if (!output) {
      core::log_line(core::kEngineLog, "the occluder failed, off from now: " + output.error().message);
      st.session.reset();
      st.off = true;
      return std::nullopt;
    }
    auto logits = output->float_tensor();  // a tensor of f32 of the right size: run_occluder checked it
    if (!logits) return std::nullopt;
    occluder_mask(logits->data, *landmarks, sq, out.mask, st.scratch);
  }
  if (due && report) report(occluder_report_bits(out.mask, *landmarks, sq), time_ms);
  if (!wants) return std::nullopt;
  out.x0 = sq.x0, out.y0 = sq.y0, out.x1 = sq.x1, out.y1 = sq.y1;
  out.elapsed_ms = ms_since(start);
  return out;
}

}  // namespace vz::engine
