#include "vz/engine/face_tracker.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

namespace vz::engine {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kDetectorSize = 128;
constexpr int kLandmarkSize = 256;
constexpr int kParallelCropSide = 64;  // smaller crops are not worth a hand-off to the pool
constexpr size_t kRegressorValues = 16;
constexpr size_t kIdentityValues = 3 * kLandmarkCount;

std::string frame_error(const Frame& frame) {
  return "the frame's buffer holds " + std::to_string(frame.pixels.size()) + " bytes, not " +
         std::to_string(frame.width) + " x " + std::to_string(frame.height) + " x " + std::to_string(frame.channels);
}

// Solves the 8 unknowns of the projective map taking src[k] to dst[k] (Gaussian elimination with
// partial pivoting, double precision).
std::array<double, 9> solve_projective(const std::array<std::array<float, 2>, 4>& src,
                                       const std::array<std::array<double, 2>, 4>& dst) {
  double a[8][9] = {};
  for (int k = 0; k < 4; ++k) {
    const double x = src[k][0], y = src[k][1], p = dst[k][0], q = dst[k][1];
    double* r0 = a[2 * k];
    double* r1 = a[2 * k + 1];
    r0[0] = x, r0[1] = y, r0[2] = 1, r0[3] = 0, r0[4] = 0, r0[5] = 0, r0[6] = -p * x, r0[7] = -p * y, r0[8] = p;
    r1[0] = 0, r1[1] = 0, r1[2] = 0, r1[3] = x, r1[4] = y, r1[5] = 1, r1[6] = -q * x, r1[7] = -q * y, r1[8] = q;
  }
  for (int col = 0; col < 8; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 8; ++r) {
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    }
    if (pivot != col) std::swap(a[pivot], a[col]);
    const double d = a[col][col];
    for (int r = 0; r < 8; ++r) {
      if (r == col) continue;
      const double f = a[r][col] / d;
      for (int c = col; c < 9; ++c) a[r][c] -= f * a[col][c];
    }
  }
  std::array<double, 9> m{};
  for (int i = 0; i < 8; ++i) m[i] = a[i][8] / a[i][i];
  m[8] = 1.0;
  return m;
}

// Bounding box of points given as x, y pairs; values that are not numbers are passed over.
struct Box {
  float xmin = std::numeric_limits<float>::infinity(), ymin = xmin;
  float xmax = -std::numeric_limits<float>::infinity(), ymax = xmax;
};
Box bounds(std::span<const float> xy) {
  Box b;
  for (size_t i = 0; i + 1 < xy.size(); i += 2) {
    if (xy[i] < b.xmin) b.xmin = xy[i];
    if (xy[i] > b.xmax) b.xmax = xy[i];
    if (xy[i + 1] < b.ymin) b.ymin = xy[i + 1];
    if (xy[i + 1] > b.ymax) b.ymax = xy[i + 1];
  }
  return b;
}

// Vectors of the GNU vector extension: lanes of double precision for the crop positions (two with
// SSE2, four where the processor has AVX2), four of single precision for the channels of one pixel.
template <int N>
struct Lanes {
  typedef double Double __attribute__((vector_size(8 * N)));
  typedef int64_t Mask __attribute__((vector_size(8 * N)));
};
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));

// Rounds every lane to the nearest whole number, ties to even (the default rounding mode), without a
// branch: adding and removing 1.5 x 2^52 leaves the rounded value for |v| < 2^51; larger values are
// whole already, and values that are not numbers stay as they are.
template <class D>
[[gnu::always_inline]] inline void round_even(D& v) {
  const D magnitude = v < 0.0 ? -v : v;
  const D rounded = (v + 6755399441055744.0) - 6755399441055744.0;  // not folded: no -ffast-math
  v = magnitude < 2251799813685248.0 ? rounded : v;
}

// The first three bytes of a pixel as floats; with four or more bytes per pixel one load takes all four.
template <bool kFour>
Float4 load_rgb(const uint8_t* p) {
  // Three bytes are put together in a register: copied into a zeroed word in memory and read back
  // whole, the read would wait for the narrower writes on every tap.
  uint32_t v = 0;
  if constexpr (kFour) {
    std::memcpy(&v, p, 4);
  } else {
    v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  }
#if defined(__SSE2__)
  static_assert(std::endian::native == std::endian::little);
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(v));
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
#else
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  return Float4{static_cast<float>(b[0]), static_cast<float>(b[1]), static_cast<float>(b[2]), static_cast<float>(b[3])};
#endif
}

// Bilinear sampling of the crop, a run of positions at a time: first the taps and weights of the
// run, several positions at once, then the pixel reads.
//
// Nothing branches on a position. A tap outside the frame is read at the nearest edge pixel with
// weight 0, and a position that samples nothing (not finite, or far outside) gets zero weights; this
// gives the sums that skipping those taps would, as every product is a non-negative number and
// adding +0 to one leaves it unchanged. Positions and pixel offsets stay in double precision, where
// they are exact (whole numbers, or multiples of 1/32, far below 2^51).
constexpr int kRun = 64;  // a multiple of every lane count

struct CropFrame {
  const uint8_t* px;
  double stride, channels, width, height;
  const std::array<double, 9>& inv;
};

// The taps of a run: weights per axis and the byte offsets of (x0, y0), (x0 + 1, y0), (x0, y0 + 1),
// (x0 + 1, y0 + 1).
struct RunTaps {
  float ax[kRun], bx[kRun], ay[kRun], by[kRun];
  double offset[4][kRun];
};

// Crop row i, columns [j0, j0 + count), N positions at a time (lanes past count are computed and
// not used).
template <int N, bool kClamp>
[[gnu::always_inline]] inline void plan_taps(const CropFrame& f, int i, int j0, int count, RunTaps& taps) {
  using D = typename Lanes<N>::Double;
  using M = typename Lanes<N>::Mask;
  const std::array<double, 9>& inv = f.inv;
  const double di = i;
  // The row's terms of M^-1 (j, i, 1), hoisted; the sums keep their order.
  const double ri = inv[1] * di, qi = inv[4] * di, di7 = inv[7] * di;
  const D zero{}, minus_one = zero - 1.0, xmax = zero + (f.width - 1.0), ymax = zero + (f.height - 1.0);
  D lane;
  for (int k = 0; k < N; ++k) lane[k] = k;
  for (int t = 0; t < count; t += N) {
    const D dj = lane + static_cast<double>(j0 + t);
    const D den = inv[6] * dj + di7 + inv[8];
    // The source position, rounded to the nearest 1/32 pixel (the scaling is exact: a power of two).
    D X = (inv[0] * dj + ri + inv[2]) / den * 32.0, Y = (inv[3] * dj + qi + inv[5]) / den * 32.0;
    round_even(X), round_even(Y);
    X *= 1.0 / 32.0, Y *= 1.0 / 32.0;
    // A degenerate region (positions that are not finite) samples nothing. Clamped, every finite
    // position lies in the frame; otherwise one far outside misses every tap, and that test also
    // keeps huge values from becoming offsets (values that are not numbers fail it).
    M near;
    if constexpr (kClamp) {
      near = (X - X == 0.0) & (Y - Y == 0.0);
      X = X < 0.0 ? zero : (xmax < X ? xmax : X);
      Y = Y < 0.0 ? zero : (ymax < Y ? ymax : Y);
    } else {
      near = (X >= -1.0) & (Y >= -1.0) & (X < f.width) & (Y < f.height);
    }
    // A position that samples nothing moves to (-1, -1), where every tap gets weight 0.
    const D x = near ? X : minus_one, y = near ? Y : minus_one;
    // x0 = floor(x), y0 = floor(y): both are at least -1, so x + 1 is not negative, and far below
    // 2^51 (frames are narrower); its nearest whole number, less one where that lies above it, is
    // its floor.
    const D xs = x + 1.0, ys = y + 1.0;
    const D xr = (xs + 6755399441055744.0) - 6755399441055744.0;
    const D yr = (ys + 6755399441055744.0) - 6755399441055744.0;
    const D x1 = xr > xs ? xr - 1.0 : xr, y1 = yr > ys ? yr - 1.0 : yr;  // x0 + 1, y0 + 1
    const D x0 = x1 - 1.0, y0 = y1 - 1.0;
    // Tap x0 lies inside when x0 >= 0, tap x0 + 1 when x0 + 1 < width, i.e. x < width - 1.
    const D wax = x >= 0.0 ? x1 - x : zero, wbx = x < xmax ? x - x0 : zero;
    const D way = y >= 0.0 ? y1 - y : zero, wby = y < ymax ? y - y0 : zero;
    for (int k = 0; k < N; ++k) {
      taps.ax[t + k] = static_cast<float>(wax[k]), taps.bx[t + k] = static_cast<float>(wbx[k]);
      taps.ay[t + k] = static_cast<float>(way[k]), taps.by[t + k] = static_cast<float>(wby[k]);
    }
    const D xa = (x0 < 0.0 ? zero : x0) * f.channels, xb = (x < xmax ? x1 : x0) * f.channels;
    const D ya = (y0 < 0.0 ? zero : y0) * f.stride, yb = (y < ymax ? y1 : y0) * f.stride;
    const D offsets[4] = {ya + xa, ya + xb, yb + xa, yb + xb};
    for (int k = 0; k < 4; ++k) std::memcpy(taps.offset[k] + t, &offsets[k], sizeof offsets[k]);
  }
}

// Four lanes need AVX2 (chosen at run time, no fused multiply-add: the values stay those of two
// lanes); two run everywhere.
#if defined(__x86_64__)
template <bool kClamp>
__attribute__((target("avx2"))) void plan_taps_avx2(const CropFrame& f, int i, int j0, int count, RunTaps& taps) {
  plan_taps<4, kClamp>(f, i, j0, count, taps);
}
#endif

template <bool kClamp>
void plan_taps_two(const CropFrame& f, int i, int j0, int count, RunTaps& taps) {
  plan_taps<2, kClamp>(f, i, j0, count, taps);
}

template <bool kFour, bool kClamp>
void sample_run(const CropFrame& f, int i, int j0, int count, float* o) {
  RunTaps taps;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  avx2 ? plan_taps_avx2<kClamp>(f, i, j0, count, taps) : plan_taps_two<kClamp>(f, i, j0, count, taps);
#else
  plan_taps_two<kClamp>(f, i, j0, count, taps);
#endif
  for (int t = 0; t < count; ++t, o += 3) {
    auto tap = [&](int k) { return load_rgb<kFour>(f.px + static_cast<int64_t>(taps.offset[k][t])); };
    // Weights and sums in the order of the taps, single precision.
    Float4 sum = (taps.ax[t] * taps.ay[t]) * tap(0);
    sum += (taps.bx[t] * taps.ay[t]) * tap(1);
    sum += (taps.ax[t] * taps.by[t]) * tap(2);
    sum += (taps.bx[t] * taps.by[t]) * tap(3);
    // Nearest whole number, halves up (the sums are not negative).
    const Float4 whole = __builtin_convertvector(__builtin_convertvector(sum, Int4), Float4);
    const Float4 rounded = sum - whole >= 0.5f ? whole + 1.0f : whole;
    o[0] = rounded[0], o[1] = rounded[1], o[2] = rounded[2];
  }
}

// Fills the n x n x 3 crop: position (j, i) samples the frame at M^-1 (j, i, 1).
void fill_crop(const Frame& frame, OutsideMode mode, const std::array<double, 9>& inv, int n, float* out) {
  const bool four = frame.channels >= 4, clamp = mode == OutsideMode::kClamp;
  const CropFrame f{frame.pixels.data(),
                    static_cast<double>(frame.width * frame.channels),
                    static_cast<double>(frame.channels),
                    static_cast<double>(frame.width),
                    static_cast<double>(frame.height),
                    inv};
  auto fill_rows = [&](int row_begin, int row_end) {
    for (int i = row_begin; i < row_end; ++i) {
      float* o = out + static_cast<size_t>(i) * n * 3;
      for (int j = 0; j < n; j += kRun) {
        const int count = std::min(kRun, n - j);
        float* run_out = o + static_cast<size_t>(j) * 3;
        if (four) {
          clamp ? sample_run<true, true>(f, i, j, count, run_out) : sample_run<true, false>(f, i, j, count, run_out);
        } else {
          clamp ? sample_run<false, true>(f, i, j, count, run_out) : sample_run<false, false>(f, i, j, count, run_out);
        }
      }
    }
  };
  // Rows are independent: large crops fill them on the shared pool (same values as one thread).
  if (n >= kParallelCropSide) {
    tbb::parallel_for(tbb::blocked_range<int>(0, n, 16),
                      [&](const tbb::blocked_range<int>& rows) { fill_rows(rows.begin(), rows.end()); });
  } else {
    fill_rows(0, n);
  }
}

float iou(const std::array<float, 4>& a, const std::array<float, 4>& b) {
  const float iw = std::max(0.0f, std::min(a[2], b[2]) - std::max(a[0], b[0]));
  const float ih = std::max(0.0f, std::min(a[3], b[3]) - std::max(a[1], b[1]));
  const float inter = iw * ih;
  const float uni = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter;
  return inter / uni;
}

}  // namespace

std::vector<std::array<float, 2>> face_detector_anchors() {
  std::vector<std::array<float, 2>> a;
  a.reserve(kDetectorAnchors);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      const std::array<float, 2> centre = {(c + 0.5f) / 16.0f, (r + 0.5f) / 16.0f};
      a.insert(a.end(), 2, centre);
    }
  }
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      const std::array<float, 2> centre = {(c + 0.5f) / 8.0f, (r + 0.5f) / 8.0f};
      a.insert(a.end(), 6, centre);
    }
  }
  return a;
}

Result<void> check_face_model(const ort::Session& session, const std::filesystem::path& path,
                              const FaceModelContract& contract) {
  auto fail = [&](const std::string& what) { return std::unexpected(Error{path.string() + ": " + what}); };
  auto shown = [](std::span<const int64_t> shape) {
    std::string s = "[";
    for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
  };
  auto inputs = session.input_names();
  if (!inputs) return fail(inputs.error().message);
  auto in = std::find(inputs->begin(), inputs->end(), contract.input);
  if (in == inputs->end()) return fail("the model has no input \"" + std::string(contract.input) + "\"");
  auto shape = session.input_shape(static_cast<size_t>(in - inputs->begin()));
  if (!shape) return fail(shape.error().message);
  if (!std::ranges::equal(*shape, contract.input_shape)) {
    return fail("the input \"" + std::string(contract.input) + "\" is " + shown(*shape) + ", not " +
                shown(contract.input_shape));
  }
  auto outputs = session.output_names();
  if (!outputs) return fail(outputs.error().message);
  for (const auto& [name, least] : contract.outputs) {
    auto out = std::find(outputs->begin(), outputs->end(), name);
    if (out == outputs->end()) return fail("the model has no output \"" + std::string(name) + "\"");
    auto dims = session.output_shape(static_cast<size_t>(out - outputs->begin()));
    if (!dims) return fail(dims.error().message);
    // A dynamic dimension is judged when the model runs; a fixed shape must hold enough values.
    if (std::ranges::all_of(*dims, [](int64_t d) { return d >= 0; })) {
      int64_t count = 1;
      for (int64_t d : *dims) count *= d;
      if (count < static_cast<int64_t>(least)) {
        return fail("the output \"" + std::string(name) + "\" is " + shown(*dims) + ", fewer than " +
                    std::to_string(least) + " values");
      }
    }
  }
  return {};
}

const FaceModelContract& face_detector_contract() {
  static const FaceModelContract c{
      "input",
      {1, kDetectorSize, kDetectorSize, 3},
      {{"regressors", kDetectorAnchors * kRegressorValues}, {"classificators", kDetectorAnchors}}};
  return c;
}

const FaceModelContract& face_landmarks_contract() {
  static const FaceModelContract c{
      "input_12", {1, kLandmarkSize, kLandmarkSize, 3}, {{"Identity", kIdentityValues}, {"Identity_1", 1}}};
  return c;
}

Result<FaceTracker> load_face_models(const std::filesystem::path& models_dir) {
  const std::filesystem::path detector_path = models_dir / "face_detector.onnx";
  auto detector = open_session_on_calling_thread(detector_path);
  if (!detector) return std::unexpected(detector.error());
  if (auto ok = check_face_model(*detector, detector_path, face_detector_contract()); !ok) {
    return std::unexpected(ok.error());
  }
  const std::filesystem::path landmarks_path = models_dir / "face_landmarks_detector.onnx";
  auto landmarks = open_session_on_calling_thread(landmarks_path);
  if (!landmarks) return std::unexpected(landmarks.error());
  if (auto ok = check_face_model(*landmarks, landmarks_path, face_landmarks_contract()); !ok) {
    return std::unexpected(ok.error());
  }
  FaceTracker t;
  t.detector_session = std::move(*detector);
  t.landmark_session = std::move(*landmarks);
  t.anchors = face_detector_anchors();
  return t;
}

void reset_face(FaceTracker& tracker) {
  tracker.has_roi = false;
  tracker.smoothed.reset();
  tracker.last_time_ns.reset();
  tracker.rate = tracker.default_rate;
}

double wrap_angle(double a) { return a - 2 * kPi * std::floor((a + kPi) / (2 * kPi)); }

FaceRoi detector_region(const Frame& frame) {
  FaceRoi r;
  r.cx = static_cast<double>(frame.width) / 2;
  r.cy = static_cast<double>(frame.height) / 2;
  r.w = r.h = static_cast<double>(std::max(frame.width, frame.height));
  return r;
}

std::optional<FaceDetection> decode_face_detections(std::span<const std::array<float, 2>> anchors,
                                                    std::span<const float> regressors, std::span<const float> logits,
                                                    double score_threshold) {
  struct Candidate {
    size_t anchor;
    double score;
    std::array<double, 4> box;   // xmin, ymin, xmax, ymax
    std::array<double, 4> eyes;  // keypoint 0 x, y; keypoint 1 x, y
  };
  const size_t count = std::min({anchors.size(), logits.size(), regressors.size() / kRegressorValues});
  std::vector<Candidate> candidates;
  for (size_t j = 0; j < count; ++j) {
    const float logit = std::clamp(logits[j], -100.0f, 100.0f);
    const double score = 0.5 * (1.0 + std::tanh(0.5 * static_cast<double>(logit)));
    if (!(score >= score_threshold)) continue;
    const float* r = regressors.data() + j * kRegressorValues;
    const double ax = anchors[j][0], ay = anchors[j][1];
    const double x = ax + r[0] / 128.0, y = ay + r[1] / 128.0;
    const double w = r[2] / 128.0, h = r[3] / 128.0;
    candidates.push_back({j,
                          score,
                          {x - w / 2, y - h / 2, x + w / 2, y + h / 2},
                          {ax + r[4] / 128.0, ay + r[5] / 128.0, ax + r[6] / 128.0, ay + r[7] / 128.0}});
  }
  if (candidates.empty()) return std::nullopt;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });

  auto as_float = [](const std::array<double, 4>& b) {
    return std::array<float, 4>{static_cast<float>(b[0]), static_cast<float>(b[1]), static_cast<float>(b[2]),
                                static_cast<float>(b[3])};
  };
  const std::array<float, 4> best = as_float(candidates.front().box);
  double total = 0;
  std::vector<const Candidate*> cluster;
  for (const Candidate& c : candidates) {
    // The best one always leads its cluster, even when a zero-size box makes its overlap undefined.
    if (&c == &candidates.front() || iou(best, as_float(c.box)) > 0.3f) {
      cluster.push_back(&c);
      total += c.score;
    }
  }
  FaceDetection d;
  d.score = candidates.front().score;
  double* box[4] = {&d.xmin, &d.ymin, &d.xmax, &d.ymax};
  for (const Candidate* c : cluster) {
    const double w = c->score / total;
    for (int k = 0; k < 4; ++k) *box[k] += w * c->box[k];
    d.eye0[0] += w * c->eyes[0];
    d.eye0[1] += w * c->eyes[1];
    d.eye1[0] += w * c->eyes[2];
    d.eye1[1] += w * c->eyes[3];
  }
  return d;
}

FaceRoi landmark_region(const FaceDetection& d, const FaceRoi& detector) {
  const double s = detector.w;
  auto fx = [&](double t) { return detector.cx + s * (t - 0.5); };
  auto fy = [&](double t) { return detector.cy + s * (t - 0.5); };
  const double xmin = fx(d.xmin), xmax = fx(d.xmax), ymin = fy(d.ymin), ymax = fy(d.ymax);
  FaceRoi r;
  r.cx = (xmin + xmax) / 2;
  r.cy = (ymin + ymax) / 2;
  r.w = 1.5 * (xmax - xmin);
  r.h = 1.5 * (ymax - ymin);
  r.rotation = wrap_angle(std::atan2(fy(d.eye1[1]) - fy(d.eye0[1]), fx(d.eye1[0]) - fx(d.eye0[0])));
  return r;
}

std::array<double, 9> invert3(const std::array<double, 9>& m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], k = m[8];
  const std::array<double, 9> adj = {e * k - f * h, c * h - b * k, b * f - c * e, f * g - d * k, a * k - c * g,
                                     c * d - a * f, d * h - e * g, b * g - a * h, a * e - b * d};
  const double det = a * adj[0] + b * adj[3] + c * adj[6];
  std::array<double, 9> inv{};
  for (int i = 0; i < 9; ++i) inv[i] = adj[i] / det;
  return inv;
}

std::array<double, 9> crop_roi_into(const Frame& frame, const FaceRoi& roi, int n, OutsideMode mode,
                                    std::span<float> out) {
  const float cx = static_cast<float>(roi.cx), cy = static_cast<float>(roi.cy);
  const float w = static_cast<float>(roi.w), h = static_cast<float>(roi.h);
  const float degrees = static_cast<float>(roi.rotation * 180.0 / kPi);
  const float theta = degrees * (std::numbers::pi_v<float> / 180.0f);
  const float cs = std::cos(theta), sn = std::sin(theta);
  auto corner = [&](float dx, float dy) {
    return std::array<float, 2>{cx + cs * dx - sn * dy, cy + sn * dx + cs * dy};
  };
  const std::array<std::array<float, 2>, 4> src = {corner(-w / 2, -h / 2), corner(w / 2, -h / 2), corner(w / 2, h / 2),
                                                   corner(-w / 2, h / 2)};
  const double nd = n;
  const std::array<double, 9> m = solve_projective(src, {{{0, 0}, {nd, 0}, {nd, nd}, {0, nd}}});
  const std::array<double, 9> inv = invert3(m);

  const size_t values = static_cast<size_t>(n) * n * 3;
  if (!is_readable(frame) || out.size() < values) {
    std::fill(out.begin(), out.end(), 0.0f);
    return m;
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(values), out.end(), 0.0f);
  fill_crop(frame, mode, inv, n, out.data());
  return m;
}

RoiCrop crop_roi(const Frame& frame, const FaceRoi& roi, int n, OutsideMode mode) {
  RoiCrop crop;
  crop.values.resize(static_cast<size_t>(n) * n * 3);
  crop.m = crop_roi_into(frame, roi, n, mode, crop.values);
  return crop;
}

Result<std::optional<FaceRoi>> detect_face(FaceTracker& tracker, const Frame& frame) {
  if (!is_readable(frame)) return std::unexpected(Error{frame_error(frame)});
  if (tracker.anchors.size() != kDetectorAnchors) {
    return std::unexpected(Error{"the detector has " + std::to_string(tracker.anchors.size()) + " anchors, not 896"});
  }
  const FaceRoi region = detector_region(frame);
  std::vector<float>& input = tracker.input;
  input.resize(static_cast<size_t>(kDetectorSize) * kDetectorSize * 3);
  crop_roi_into(frame, region, kDetectorSize, OutsideMode::kZero, input);
  for (float& v : input) v = v / 127.5f - 1.0f;

  const std::vector<ort::TensorInput> inputs = {{"input", input, {1, kDetectorSize, kDetectorSize, 3}}};
  static const std::vector<std::string> kOutputs = {"regressors", "classificators"};
  auto outputs = tracker.detector_session.run(inputs, kOutputs);
  if (!outputs) return std::unexpected(outputs.error());
  auto regressors = (*outputs)[0].float_tensor();
  if (!regressors) return std::unexpected(Error{"regressors: " + regressors.error().message});
  auto scores = (*outputs)[1].float_tensor();
  if (!scores) return std::unexpected(Error{"classificators: " + scores.error().message});
  if (regressors->data.size() < kDetectorAnchors * kRegressorValues) {
    return std::unexpected(Error{"the face detector gave " + std::to_string(regressors->data.size()) +
                                 " regressor values, fewer than 896 x 16"});
  }
  if (scores->data.size() < kDetectorAnchors) {
    return std::unexpected(
        Error{"the face detector gave " + std::to_string(scores->data.size()) + " scores, fewer than 896"});
  }
  auto detection = decode_face_detections(tracker.anchors, regressors->data, scores->data, tracker.score_threshold);
  if (!detection) return std::optional<FaceRoi>();
  return std::optional<FaceRoi>(landmark_region(*detection, region));
}

Result<std::optional<FaceLandmarks>> track_face(FaceTracker& tracker, const Frame& frame, int64_t time_ms) {
  if (!is_readable(frame)) return std::unexpected(Error{frame_error(frame)});
  FaceRoi region = tracker.roi;
  if (!tracker.has_roi) {
    auto found = detect_face(tracker, frame);
    if (!found) return std::unexpected(found.error());
    if (!*found) {
      reset_face(tracker);
      return std::optional<FaceLandmarks>();
    }
    region = **found;
  }

  std::vector<float>& input = tracker.input;
  input.resize(static_cast<size_t>(kLandmarkSize) * kLandmarkSize * 3);
  const std::array<double, 9> m = crop_roi_into(frame, region, kLandmarkSize, OutsideMode::kClamp, input);
  for (float& v : input) v = v / 255.0f;
  const std::vector<ort::TensorInput> inputs = {{"input_12", input, {1, kLandmarkSize, kLandmarkSize, 3}}};
  static const std::vector<std::string> kOutputs = {"Identity", "Identity_1"};
  auto outputs = tracker.landmark_session.run(inputs, kOutputs);
  if (!outputs) return std::unexpected(outputs.error());
  auto points = (*outputs)[0].float_tensor();
  if (!points) return std::unexpected(Error{"Identity: " + points.error().message});
  auto presence_logit = (*outputs)[1].float_tensor();
  if (!presence_logit) return std::unexpected(Error{"Identity_1: " + presence_logit.error().message});
  if (points->data.size() < kIdentityValues) {
    return std::unexpected(
        Error{"the landmark model gave " + std::to_string(points->data.size()) + " values, fewer than 478 x 3"});
  }
  if (presence_logit->data.empty()) return std::unexpected(Error{"the landmark model gave no presence value"});

  const double presence = 1.0 / (1.0 + std::exp(-static_cast<double>(presence_logit->data[0])));
  if (presence < tracker.presence_threshold) {
    reset_face(tracker);
    return std::optional<FaceLandmarks>();
  }

  const std::array<double, 9> inv = invert3(m);
  std::vector<float> raw(kLandmarkValues);
  for (size_t i = 0; i < kLandmarkCount; ++i) {
    const double x = points->data[3 * i], y = points->data[3 * i + 1];
    const double den = inv[6] * x + inv[7] * y + inv[8];
    raw[2 * i] = static_cast<float>((inv[0] * x + inv[1] * y + inv[2]) / den);
    raw[2 * i + 1] = static_cast<float>((inv[3] * x + inv[4] * y + inv[5]) / den);
  }

  const Box box = bounds(raw);
  FaceRoi next;
  next.cx = (static_cast<double>(box.xmin) + box.xmax) / 2;
  next.cy = (static_cast<double>(box.ymin) + box.ymax) / 2;
  next.w = next.h = 1.5 * std::max(static_cast<double>(box.xmax) - box.xmin, static_cast<double>(box.ymax) - box.ymin);
  next.rotation = wrap_angle(std::atan2(static_cast<double>(raw[2 * 263 + 1]) - raw[2 * 33 + 1],
                                        static_cast<double>(raw[2 * 263]) - raw[2 * 33]));
  tracker.roi = next;
  tracker.has_roi = true;
  return std::optional<FaceLandmarks>(FaceLandmarks{smooth_landmarks(tracker, raw, time_ms)});
}

std::vector<float> smooth_landmarks(FaceTracker& t, std::span<const float> raw, int64_t time_ms) {
  const int64_t now = time_ms * 1'000'000;
  if (t.last_time_ns && now <= *t.last_time_ns) return std::vector<float>(raw.begin(), raw.end());
  if (t.last_time_ns && now != 0 && *t.last_time_ns != 0) {
    t.rate = 1.0 / (static_cast<double>(now - *t.last_time_ns) * 1e-9);
  }
  t.last_time_ns = now;
  if (!t.smoothed || t.smoothed->size() != raw.size()) {
    t.smoothed.emplace(raw.begin(), raw.end());
    t.last_raw.assign(raw.begin(), raw.end());
    t.last_velocity.assign(raw.size(), 0.0f);
    return std::vector<float>(raw.begin(), raw.end());
  }
  const Box box = bounds(raw);
  const double scale = 1.0 /
                       (((static_cast<double>(box.xmax) - box.xmin) + (static_cast<double>(box.ymax) - box.ymin)) / 2);
  const float alpha_d = static_cast<float>(1.0 / (1.0 + t.rate / (2 * kPi * t.d_cutoff)));
  std::vector<float>& s = *t.smoothed;
  for (size_t i = 0; i < raw.size(); ++i) {
    const double v = raw[i];
    const float velocity =
        static_cast<float>(alpha_d * (v - t.last_raw[i]) * scale * t.rate + (1.0 - alpha_d) * t.last_velocity[i]);
    t.last_velocity[i] = velocity;
    const double cutoff = t.min_cutoff + t.beta * std::fabs(static_cast<double>(velocity));
    const float alpha = static_cast<float>(1.0 / (1.0 + t.rate / (2 * kPi * cutoff)));
    s[i] = alpha * raw[i] + (1.0f - alpha) * s[i];
  }
  t.last_raw.assign(raw.begin(), raw.end());
  return s;
}

std::chrono::steady_clock::time_point backdate(std::chrono::steady_clock::time_point instant, double ms) {
  if (!(ms > 0.0 && ms < 1000.0)) return instant;
  const auto offset = std::chrono::nanoseconds(std::llround(ms * 1e6));
  const auto since_zero = std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch());
  if (since_zero < offset) return instant;
  return instant - std::chrono::duration_cast<std::chrono::steady_clock::duration>(offset);
}

}  // namespace vz::engine
