// The eye-contact model's run: gate and ramp, patch fill, the network, and the blend back.
#include "vz/engine/eye_run.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>

#include "vz/core/canonical_face_data.h"
#include "vz/engine/eye_model.h"
#include "vz/graph/face.h"

namespace vz::engine {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kPatchValuesPerEye = 3 * kEyePlaneValues;  // 24576
constexpr float kFadeShare = 0.12f;                         // the outer 12% of a patch fades out

double ms_since(Clock::time_point start) {
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return ms > 0 ? ms : 0;
}

// The per-pixel helpers are forced inline: the blend calls them a few hundred thousand times a frame.
#define VZ_INLINE [[gnu::always_inline]] inline

VZ_INLINE float clamp01(float v) {
  if (!(v > 0.0f)) return 0.0f;  // NaN too
  return v < 1.0f ? v : 1.0f;
}

// NaN counts as the lower bound; the caller's bounds are ordered.
VZ_INLINE float clamp_to(float v, float lo, float hi) {
  if (!(v > lo)) return lo;
  return v < hi ? v : hi;
}

float distance(float ax, float ay, float bx, float by) { return std::hypot(ax - bx, ay - by); }

float point_distance(const FaceLandmarks& l, size_t a, size_t b) { return distance(l.x(a), l.y(a), l.x(b), l.y(b)); }

// S(t) for t = (v - lo) / (hi - lo) clamped to 0..1; the edges' difference in single precision.
float smoothstep(float lo, float hi, float v) {
  const float t = clamp01((v - lo) / (hi - lo));
  return t * t * (3.0f - 2.0f * t);
}

// How far the face lets the model act: both eyes open enough and the head not turned away.
float eye_gate(const FaceLandmarks& l) {
  const float r_a = point_distance(l, 386, 374) / std::max(point_distance(l, 263, 362), 1.0f);
  const float r_b = point_distance(l, 159, 145) / std::max(point_distance(l, 33, 133), 1.0f);
  const float s_a = smoothstep(0.12f, 0.20f, r_a);
  const float s_b = smoothstep(0.12f, 0.20f, r_b);
  const float dl = point_distance(l, 1, 234);
  const float dr = point_distance(l, 1, 454);
  const float asym = std::abs(dl - dr) / std::max(dl + dr, 0.001f);
  const float s_turn = 1.0f - smoothstep(0.6f, 0.9f, 2.0f * asym);
  return std::min({1.0f, s_a, s_b, s_turn});
}

bool finite_point(const FaceLandmarks& l, size_t i) { return std::isfinite(l.x(i)) && std::isfinite(l.y(i)); }

// The points the gate and the patches read, and with `all` every point (the pose fit reads them).
bool usable_landmarks(const FaceLandmarks& l, bool all) {
  if (l.points.size() < kLandmarkValues) return false;
  if (all) {
    return std::all_of(l.points.begin(), l.points.begin() + kLandmarkValues, [](float v) { return std::isfinite(v); });
  }
  for (size_t i : {1, 33, 133, 145, 159, 234, 263, 362, 374, 386, 454}) {
    if (!finite_point(l, i)) return false;
  }
  return true;
}

// Rounds halves away from zero and clamps to a byte; NaN gives 0. Branch-free, without a libm
// call: the value clamped to [0, 255], its integer part, and one more when the exact fraction is
// at least a half (the rounding direction is random across a picture, so a branch mispredicts).
VZ_INLINE uint8_t to_byte(float v) {
  v = std::min(std::max(0.0f, v), 255.0f);  // max(0, NaN) is 0
  const auto whole = static_cast<int>(v);
  return static_cast<uint8_t>(whole + static_cast<int>(v - static_cast<float>(whole) >= 0.5f));
}

VZ_INLINE std::array<float, 2> patch_coords(const EyePatch& p, float x, float y) {
  const float dx = x - p.cx, dy = y - p.cy;
  const float du = dx * p.cos + dy * p.sin;
  const float dv = -dx * p.sin + dy * p.cos;
  const float u = p.mirrored ? 0.5f - du / p.width : 0.5f + du / p.width;
  return {kEyePatchWidth * u, kEyePatchHeight * (0.5f + dv / p.height)};
}

VZ_INLINE std::array<float, 2> frame_point(const EyePatch& p, float px, float py) {
  float du = (px / kEyePatchWidth - 0.5f) * p.width;
  if (p.mirrored) du = -du;
  const float dv = (py / kEyePatchHeight - 0.5f) * p.height;
  return {p.cx + du * p.cos - dv * p.sin, p.cy + du * p.sin + dv * p.cos};
}

// The frame pixels a patch can touch: columns [x0, x1) and rows [y0, y1), inside the frame.
struct PixelBox {
  uint64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

uint64_t clamp_edge(double v, uint64_t limit) {
  if (!(v > 0.0)) return 0;
  return v < static_cast<double>(limit) ? static_cast<uint64_t>(v) : limit;
}

PixelBox patch_box(const EyePatch& p, uint64_t width, uint64_t height) {
  const float hx = p.width / 2, hy = p.height / 2;
  float min_x = p.cx, max_x = p.cx, min_y = p.cy, max_y = p.cy;
  for (float a : {-1.0f, 1.0f}) {
    for (float b : {-1.0f, 1.0f}) {
      const float x = p.cx + a * hx * p.cos - b * hy * p.sin;
      const float y = p.cy + a * hx * p.sin + b * hy * p.cos;
      min_x = std::min(min_x, x), max_x = std::max(max_x, x);
      min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
  }
  return {clamp_edge(std::floor(min_x), width), clamp_edge(std::ceil(max_x), width),
          clamp_edge(std::floor(min_y), height), clamp_edge(std::ceil(max_y), height)};
}

// The model's outputs for both eyes, read whole before any pixel changes.
struct EyeOutputs {
  std::vector<float> y;  // one-output interface
  std::vector<float> pic, m, flow, a;
};

Result<std::vector<float>> sized_output(const ort::Value& value, std::string_view name, size_t planes) {
  auto values = output_floats(value, name);
  if (!values) return std::unexpected(values.error());
  const size_t wanted = 2 * planes * kEyePlaneValues;
  if (values->size() < wanted) {
    return std::unexpected(Error{"output " + std::string(name) + " holds " + std::to_string(values->size()) +
                                 " values, fewer than " + std::to_string(wanted)});
  }
  return values;
}

// Where a patch position samples a 64 x 128 plane: the top-left neighbour and the fractions, as
// sample_patch_map computes them, so one lookup serves every plane of an output.
struct PlaneTap {
  size_t index = 0;
  float fx = 0, fy = 0;
};

VZ_INLINE PlaneTap plane_tap(float px, float py) {
  const float sx = clamp_to(px - 0.5f, 0.0f, 126.999f);
  const float sy = clamp_to(py - 0.5f, 0.0f, 62.999f);
  const auto i = static_cast<size_t>(sx), j = static_cast<size_t>(sy);
  return {j * kEyePatchWidth + i, sx - static_cast<float>(i), sy - static_cast<float>(j)};
}

VZ_INLINE float at(const float* plane, const PlaneTap& t) {
  const float* p = plane + t.index;
  return (1 - t.fy) * ((1 - t.fx) * p[0] + t.fx * p[1]) +
         t.fy * ((1 - t.fx) * p[kEyePatchWidth] + t.fx * p[kEyePatchWidth + 1]);
}

// The columns of a row are planned a run at a time, several lanes at once (the GNU vector
// extension): where each falls in the patch and how much of the model's picture it takes. The pixel
// pass then reads the planes. Lane operations round as the scalar ones do (no fused multiply-add).
constexpr int kRun = 64;  // a multiple of every lane count

struct RunPlan {
  float alpha[kRun];         // strength x fade; 0 outside the patch
  float px[kRun], py[kRun];  // the patch position
  // plane_tap of (px, py), a field at a time.
  int32_t index[kRun];
  float fx[kRun], fy[kRun];
  PlaneTap tap(int t) const { return {static_cast<size_t>(index[t]), fx[t], fy[t]}; }
};

// What a row's plan needs of the patch: its geometry with the divisions taken out.
struct RowGeometry {
  float cx, cos, sin, u_per_du, v_per_dv, strength;
};

template <int N>
struct FloatLanes {
  typedef float Float __attribute__((vector_size(4 * N)));
  typedef int32_t Int __attribute__((vector_size(4 * N)));
};

// Columns [x0, x0 + kRun) of the row whose centre lies dy below the patch centre; columns past the
// box are planned and not used.
template <int N>
[[gnu::always_inline]] inline void plan_run(const RowGeometry& g, float dy, uint64_t x0, RunPlan& plan) {
  using F = typename FloatLanes<N>::Float;
  using I = typename FloatLanes<N>::Int;
  const F zero{}, one = zero + 1.0f;
  F lane;
  for (int k = 0; k < N; ++k) lane[k] = static_cast<float>(k);
  const float dy_sin = dy * g.sin, dy_cos = dy * g.cos;
  for (int t = 0; t < kRun; t += N) {
    const F dx = (lane + static_cast<float>(x0 + t) + 0.5f) - g.cx;
    const F u = 0.5f + (dx * g.cos + dy_sin) * g.u_per_du;
    const F v = 0.5f + (-dx * g.sin + dy_cos) * g.v_per_dv;
    const F px = kEyePatchWidth * u, py = kEyePatchHeight * v;
    const I inside = (u >= 0.0f) & (u < 1.0f) & (v >= 0.0f) & (v < 1.0f);
    // std::min(a, b) is b < a ? b : a; clamp01 maps NaN to 0.
    const F ru = 1.0f - u, rv = 1.0f - v;
    const F mu = ru < u ? ru : u, mv = rv < v ? rv : v;
    const F edge = (mv < mu ? mv : mu) / kFadeShare;
    const F fade = edge > 0.0f ? (edge < 1.0f ? edge : one) : zero;
    const F alpha = inside ? g.strength * fade : zero;
    // plane_tap, lane by lane.
    F sx = px - 0.5f, sy = py - 0.5f;
    sx = sx > 0.0f ? (sx < 126.999f ? sx : zero + 126.999f) : zero;
    sy = sy > 0.0f ? (sy < 62.999f ? sy : zero + 62.999f) : zero;
    const I i = __builtin_convertvector(sx, I), j = __builtin_convertvector(sy, I);
    const F fx = sx - __builtin_convertvector(i, F), fy = sy - __builtin_convertvector(j, F);
    const I index = j * kEyePatchWidth + i;
    std::memcpy(plan.alpha + t, &alpha, sizeof alpha);
    std::memcpy(plan.px + t, &px, sizeof px);
    std::memcpy(plan.py + t, &py, sizeof py);
    std::memcpy(plan.index + t, &index, sizeof index);
    std::memcpy(plan.fx + t, &fx, sizeof fx);
    std::memcpy(plan.fy + t, &fy, sizeof fy);
  }
}

// Eight lanes need AVX2 (chosen at run time, no fused multiply-add); four run everywhere.
#if defined(__x86_64__)
__attribute__((target("avx2"))) void plan_run_avx2(const RowGeometry& g, float dy, uint64_t x0, RunPlan& plan) {
  plan_run<8>(g, dy, x0, plan);
}
#endif

void plan_run_four(const RowGeometry& g, float dy, uint64_t x0, RunPlan& plan) { plan_run<4>(g, dy, x0, plan); }

void plan_columns(const RowGeometry& g, float dy, uint64_t x0, RunPlan& plan) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  avx2 ? plan_run_avx2(g, dy, x0, plan) : plan_run_four(g, dy, x0, plan);
#else
  plan_run_four(g, dy, x0, plan);
#endif
}

using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));

// A pixel's four bytes as floats.
VZ_INLINE Float4 load_pixel(const uint8_t* p) {
#if defined(__SSE2__)
  int32_t v = 0;
  std::memcpy(&v, p, 4);
  const __m128i zero = _mm_setzero_si128();
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero));
#else
  return Float4{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), static_cast<float>(p[3])};
#endif
}

// to_byte, lane by lane.
VZ_INLINE Int4 to_bytes(Float4 v) {
  const Float4 zero{}, top = zero + 255.0f;
  v = zero < v ? v : zero;
  v = top < v ? top : v;
  const Int4 whole = __builtin_convertvector(v, Int4);
  return whole + ((v - __builtin_convertvector(whole, Float4)) >= 0.5f ? 1 : 0);
}

// The model's three picture planes of one eye interleaved, four floats a cell (the last unused),
// so one tap reads one vector.
void interleave_picture(const float* const planes[3], std::vector<Float4>& cells) {
  cells.resize(kEyePlaneValues);
  for (size_t c = 0; c < kEyePlaneValues; ++c) cells[c] = Float4{planes[0][c], planes[1][c], planes[2][c], 0.0f};
}

// `at` for the three planes at once.
VZ_INLINE Float4 at_cells(const Float4* cells, const PlaneTap& t) {
  const Float4* p = cells + t.index;
  return (1 - t.fy) * ((1 - t.fx) * p[0] + t.fx * p[1]) +
         t.fy * ((1 - t.fx) * p[kEyePatchWidth] + t.fx * p[kEyePatchWidth + 1]);
}

#if defined(__x86_64__)
// The one-output blend of a run, eight columns at a time (AVX2, without fused multiply-add: every
// lane rounds as the scalar pass does). The planes are read by gathers; the eight pixels are read
// and written whole, those the patch doesn't take and every byte 3 with the values they had.
// Returns how many columns it did: a multiple of eight, the rest is the caller's.
__attribute__((target("avx2"))) int blend_picture_avx2(uint8_t* pixels, int count, const RunPlan& plan,
                                                       const float* const planes[3]) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
  const __m256 top = _mm256_set1_ps(255.0f);
  const __m256i byte = _mm256_set1_epi32(0xff);
  int t = 0;
  for (; t + 8 <= count; t += 8) {
    const __m256 alpha = _mm256_loadu_ps(plan.alpha + t);
    const __m256 take = _mm256_cmp_ps(alpha, zero, _CMP_GT_OQ);  // not a number: left alone
    if (_mm256_movemask_ps(take) == 0) continue;
    const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.index + t));
    const __m256 fx = _mm256_loadu_ps(plan.fx + t), fy = _mm256_loadu_ps(plan.fy + t);
    const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
    uint8_t* dst = pixels + static_cast<ptrdiff_t>(t) * 4;
    const __m256i old_pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst));
    __m256i fresh = _mm256_andnot_si256(_mm256_set1_epi32(0x00ffffff), old_pixels);
    for (int k = 0; k < 3; ++k) {
      const float* p = planes[k];
      const __m256 p00 = _mm256_i32gather_ps(p, index, 4), p01 = _mm256_i32gather_ps(p + 1, index, 4);
      const __m256 p10 = _mm256_i32gather_ps(p + kEyePatchWidth, index, 4);
      const __m256 p11 = _mm256_i32gather_ps(p + kEyePatchWidth + 1, index, 4);
      // at(): (1 - fy) ((1 - fx) p00 + fx p01) + fy ((1 - fx) p10 + fx p11)
      const __m256 upper = _mm256_add_ps(_mm256_mul_ps(gx, p00), _mm256_mul_ps(fx, p01));
      const __m256 lower = _mm256_add_ps(_mm256_mul_ps(gx, p10), _mm256_mul_ps(fx, p11));
      const __m256 g = _mm256_add_ps(_mm256_mul_ps(gy, upper), _mm256_mul_ps(fy, lower));
      const __m256 old = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(old_pixels, 8 * k), byte));
      __m256 v = _mm256_add_ps(old, _mm256_mul_ps(alpha, _mm256_sub_ps(_mm256_mul_ps(top, g), old)));
      // to_byte(): max(0, v) (not a number gives 0), min(v, 255), rounded halves away from zero.
      v = _mm256_min_ps(_mm256_max_ps(v, zero), top);
      const __m256i whole = _mm256_cvttps_epi32(v);
      const __m256 up = _mm256_cmp_ps(_mm256_sub_ps(v, _mm256_cvtepi32_ps(whole)), half, _CMP_GE_OQ);
      const __m256i rounded = _mm256_sub_epi32(whole, _mm256_castps_si256(up));  // a true lane is -1
      fresh = _mm256_or_si256(fresh, _mm256_slli_epi32(rounded, 8 * k));
    }
    const __m256i out = _mm256_blendv_epi8(old_pixels, fresh, _mm256_castps_si256(take));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), out);
  }
  return t;
}
#endif

// Writes one eye's model picture back into the frame, a row at a time. With `flow` (the four-output
// interface), `copy` is the frame as it was before the blend, which the warp reads.
class EyeBlend {
 public:
  EyeBlend(std::span<uint8_t> pixels, uint64_t width, uint64_t height, const EyePatch& patch, int eye, float strength,
           const EyeOutputs& out, bool flow, std::span<const uint8_t> copy);
  const PixelBox& box() const { return box_; }
  // Row y of the frame; rows outside the box are left alone.
  void row(uint64_t y) const;

 private:
  std::span<uint8_t> pixels_;
  uint64_t width_, height_;
  const EyePatch& patch_;
  PixelBox box_;
  bool flow_;
  std::span<const uint8_t> copy_;
  RowGeometry geometry_;
  const float* gen_planes_[3];
  const float *mask_ = nullptr, *flow_x_ = nullptr, *flow_y_ = nullptr, *share_ = nullptr;
  std::vector<Float4> cells_;
};

EyeBlend::EyeBlend(std::span<uint8_t> pixels, uint64_t width, uint64_t height, const EyePatch& patch, int eye,
                   float strength, const EyeOutputs& out, bool flow, std::span<const uint8_t> copy)
    : pixels_(pixels),
      width_(width),
      height_(height),
      patch_(patch),
      box_(patch_box(patch, width, height)),
      flow_(flow),
      copy_(copy),
      // Patch coordinates as in patch_coords, with the divisions by the patch size taken out of the loop.
      geometry_{patch.cx, patch.cos, patch.sin, (patch.mirrored ? -1.0f : 1.0f) / patch.width, 1.0f / patch.height,
                strength} {
  if (box_.empty()) return;
  auto plane = [eye](const std::vector<float>& values, size_t planes, size_t k) {
    return values.data() + (eye * planes + k) * kEyePlaneValues;
  };
  const std::vector<float>& picture = flow ? out.pic : out.y;
  for (size_t k = 0; k < 3; ++k) gen_planes_[k] = plane(picture, 3, k);
  if (flow) {
    mask_ = plane(out.m, 1, 0);
    flow_x_ = plane(out.flow, 2, 0);
    flow_y_ = plane(out.flow, 2, 1);
    share_ = plane(out.a, 1, 0);
  } else {
    interleave_picture(gen_planes_, cells_);
  }
}

void EyeBlend::row(uint64_t y) const {
  const PixelBox& box = box_;
  const bool flow = flow_;
  const EyePatch& patch = patch_;
  const uint64_t width = width_, height = height_;
  const float* const* gen_planes = gen_planes_;
  const float *mask = mask_, *flow_x = flow_x_, *flow_y = flow_y_, *share = share_;
  const Float4* const gen = cells_.data();
  auto blend_run = [&](uint64_t x0, const RunPlan& plan) {
    const int count = static_cast<int>(std::min<uint64_t>(kRun, box.x1 - x0));
    uint8_t* row = pixels_.data() + y * width * 4;
    int t = 0;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (!flow && avx2) t = blend_picture_avx2(row + x0 * 4, count, plan, gen_planes);
#endif
    for (; t < count; ++t) {
      uint8_t* dst = row + (x0 + t) * 4;
      const PlaneTap tap = plan.tap(t);
      if (!flow) {
        const float alpha = plan.alpha[t];
        if (!(alpha > 0.0f)) continue;
        const Float4 old = load_pixel(dst);
        const Int4 bytes = to_bytes(old + alpha * (255.0f * at_cells(gen, tap) - old));
        dst[0] = static_cast<uint8_t>(bytes[0]), dst[1] = static_cast<uint8_t>(bytes[1]);
        dst[2] = static_cast<uint8_t>(bytes[2]);
        continue;
      }
      const float alpha = plan.alpha[t] * at(mask, tap);
      if (!(alpha > 0.002f)) continue;
      const float px = plan.px[t], py = plan.py[t];
      const auto [sx, sy] = frame_point(patch, px + at(flow_x, tap), py + at(flow_y, tap));
      const std::array<float, 3> warped = sample_bilinear(copy_, width, height, 4, sx, sy);
      const float a = at(share, tap);
      for (int k = 0; k < 3; ++k) {
        const float value = a * warped[k] + (1.0f - a) * 255.0f * at(gen_planes[k], tap);
        const float old = dst[k];
        dst[k] = to_byte(old + alpha * (value - old));
      }
    }
  };
  if (y < box.y0 || y >= box.y1) return;
  RunPlan plan;
  const float dy = static_cast<float>(y) + 0.5f - patch.cy;
  for (uint64_t x0 = box.x0; x0 < box.x1; x0 += kRun) {
    plan_columns(geometry_, dy, x0, plan);
    blend_run(x0, plan);
  }
}

// Both eyes' blends over the rows either touches, rows in parallel. A pixel is written by one task
// only, and depends only on its own old value: eye 0's blend before eye 1's where the two meet.
void blend_eyes(const EyeBlend& first, const EyeBlend& second) {
  const PixelBox &a = first.box(), &b = second.box();
  const uint64_t y0 = a.empty() ? b.y0 : b.empty() ? a.y0 : std::min(a.y0, b.y0);
  const uint64_t y1 = a.empty() ? b.y1 : b.empty() ? a.y1 : std::max(a.y1, b.y1);
  if (a.empty() && b.empty()) return;
  tbb::parallel_for(tbb::blocked_range<uint64_t>(y0, y1, 8), [&](const tbb::blocked_range<uint64_t>& rows) {
    for (uint64_t y = rows.begin(); y != rows.end(); ++y) {
      if (!a.empty()) first.row(y);
      if (!b.empty()) second.row(y);
    }
  });
}

}  // namespace

std::array<float, 2> EyePatch::to_patch(float x, float y) const { return patch_coords(*this, x, y); }

std::array<float, 2> EyePatch::to_frame(float px, float py) const { return frame_point(*this, px, py); }

EyePatch eye_patch(const FaceLandmarks& l, int eye) {
  const size_t p = eye == 0 ? 33 : 263, q = eye == 0 ? 133 : 362;
  const bool p_first = l.x(p) <= l.x(q);
  const size_t a = p_first ? p : q, b = p_first ? q : p;
  const float dx = l.x(b) - l.x(a), dy = l.y(b) - l.y(a);
  const float dist = std::max(std::hypot(dx, dy), 1.0f);
  EyePatch patch;
  patch.cx = (l.x(p) + l.x(q)) / 2;
  patch.cy = (l.y(p) + l.y(q)) / 2;
  patch.cos = dx / dist;
  patch.sin = dy / dist;
  patch.width = 2.2f * dist;
  patch.height = patch.width * kEyePatchHeight / kEyePatchWidth;
  patch.mirrored = eye == 1;
  return patch;
}

std::array<float, 4> fit_face_pose(const FaceLandmarks& l) {
  // The canonical face's side of the normal equations is the same for every fit.
  static const std::array<std::array<double, 4>, 4> kNormal = [] {
    std::array<std::array<double, 4>, 4> normal{};
    for (size_t i = 0; i < core::kCanonicalPointCount; ++i) {
      const auto& c = core::kCanonicalPoints[i];
      const double v[4] = {c[0], c[1], c[2], 1.0};
      for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k) normal[r][k] += v[r] * v[k];
      }
    }
    return normal;
  }();
  static const std::vector<std::array<double, 4>> kRows = [] {
    std::vector<std::array<double, 4>> rows(core::kCanonicalPointCount);
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& c = core::kCanonicalPoints[i];
      rows[i] = {c[0], c[1], c[2], 1.0};
    }
    return rows;
  }();
  const std::array<std::array<double, 4>, 4>& normal = kNormal;
  std::array<double, 4> rhs_x{}, rhs_y{};
  for (size_t i = 0; i < core::kCanonicalPointCount; ++i) {
    const std::array<double, 4>& v = kRows[i];
    const double x = l.x(i), y = l.y(i);
    for (int r = 0; r < 4; ++r) {
      rhs_x[r] += v[r] * x;
      rhs_y[r] += v[r] * y;
    }
  }
  const auto mu_z = static_cast<float>(graph::solve4(normal, rhs_x)[2]);
  const auto mv_z = static_cast<float>(graph::solve4(normal, rhs_y)[2]);

  auto iris_radius = [&](size_t centre) {
    float sum = 0;
    for (size_t i = 1; i <= 4; ++i) sum += point_distance(l, centre + i, centre);
    return 1.2f * std::max(sum / 4.0f, 1.0f);
  };
  const float r468 = iris_radius(468), r473 = iris_radius(473);

  std::array<float, 4> targets{};
  const size_t corners[2][2] = {{33, 133}, {263, 362}};  // outer, inner
  for (int eye = 0; eye < 2; ++eye) {
    const size_t outer = corners[eye][0], inner = corners[eye][1];
    const float cx = (l.x(outer) + l.x(inner)) / 2, cy = (l.y(outer) + l.y(inner)) / 2;
    const float radius = distance(l.x(473), l.y(473), cx, cy) > distance(l.x(468), l.y(468), cx, cy) ? r468 : r473;
    const float dx = l.x(inner) - l.x(outer), dy = l.y(inner) - l.y(outer);
    const float len = std::max(std::hypot(dx, dy), 1.0f);
    float ex = dx / len, ey = dy / len;
    if (ex < 0) ex = -ex, ey = -ey;
    const float q = l.x(inner) > l.x(outer) ? -0.21f : 0.21f;
    targets[2 * eye] = cx - 0.5893252f * mu_z + radius * (q * ex + 0.21f * ey);
    targets[2 * eye + 1] = cy - 0.5893252f * mv_z + radius * (q * ey - 0.21f * ex);
  }
  return targets;
}

std::array<float, 3> sample_bilinear(std::span<const uint8_t> pixels, uint64_t width, uint64_t height,
                                     uint64_t bytes_per_pixel, float x, float y) {
  if (width == 0 || height == 0 || bytes_per_pixel < 3 || width > pixels.size() / bytes_per_pixel / height) {
    return {0, 0, 0};
  }
  // Below 2 pixels the upper bound would fall under the lower one: the edge pixel repeats.
  const float fx = width >= 2 ? clamp_to(x - 0.5f, 0.0f, static_cast<float>(width) - 1.001f) : 0.0f;
  const float fy = height >= 2 ? clamp_to(y - 0.5f, 0.0f, static_cast<float>(height) - 1.001f) : 0.0f;
  const auto i = static_cast<uint64_t>(fx), j = static_cast<uint64_t>(fy);
  const float tx = fx - static_cast<float>(i), ty = fy - static_cast<float>(j);
  // For very wide images width - 1.001 rounds to width - 1 in single precision: keep the
  // neighbour inside.
  const uint64_t i1 = std::min(i + 1, width - 1), j1 = std::min(j + 1, height - 1);
  const uint8_t* p00 = pixels.data() + (j * width + i) * bytes_per_pixel;
  const uint8_t* p10 = pixels.data() + (j * width + i1) * bytes_per_pixel;
  const uint8_t* p01 = pixels.data() + (j1 * width + i) * bytes_per_pixel;
  const uint8_t* p11 = pixels.data() + (j1 * width + i1) * bytes_per_pixel;
  std::array<float, 3> out{};
  for (int k = 0; k < 3; ++k) {
    out[k] = (1 - ty) * ((1 - tx) * p00[k] + tx * p10[k]) + ty * ((1 - tx) * p01[k] + tx * p11[k]);
  }
  return out;
}

float sample_patch_map(std::span<const float> plane, float px, float py) { return at(plane.data(), plane_tap(px, py)); }

Result<std::vector<float>> output_floats(const ort::Value& output, std::string_view name) {
  auto tensor = output.float_tensor();
  if (!tensor) return std::unexpected(Error{"output " + std::string(name) + ": " + tensor.error().message});
  return std::vector<float>(tensor->data.begin(), tensor->data.end());
}

Result<void> EyeModel::run(std::span<uint8_t> pixels, uint64_t width, uint64_t height, const FaceLandmarks* landmarks,
                           float amount, double t_ms) {
  const Clock::time_point start = Clock::now();
  if (width != 0 && (height > UINT64_MAX / 4 / width || pixels.size() < width * height * 4)) {
    return std::unexpected(Error{"the frame holds " + std::to_string(pixels.size()) + " bytes, fewer than " +
                                 std::to_string(width) + " x " + std::to_string(height) + " x 4"});
  }
  const double dt = last_t ? std::clamp(t_ms - *last_t, 0.0, 250.0) : 33.0;
  last_t = t_ms;

  if (landmarks && !usable_landmarks(*landmarks, has_t)) landmarks = nullptr;
  const float gate = landmarks ? eye_gate(*landmarks) : 0.0f;
  const float goal = clamp01(amount) * gate;
  const auto step = static_cast<float>(dt / 90.0);
  strength = strength < goal ? std::min(strength + step, goal) : std::max(strength - step, goal);
  if (!landmarks || strength <= 0.0f) {
    last_total_ms = ms_since(start);
    return {};
  }

  const EyePatch patch[2] = {eye_patch(*landmarks, 0), eye_patch(*landmarks, 1)};
  // The patch rows of both eyes, in parallel (each value is written once).
  tbb::parallel_for(tbb::blocked_range<int>(0, 2 * kEyePatchHeight, 8), [&](const tbb::blocked_range<int>& rows) {
    for (int row = rows.begin(); row != rows.end(); ++row) {
      const int eye = row / kEyePatchHeight, r = row % kEyePatchHeight;
      float* base = patches.data() + eye * kPatchValuesPerEye;
      for (int j = 0; j < kEyePatchWidth; ++j) {
        const auto [x, y] = patch[eye].to_frame(static_cast<float>(j) + 0.5f, static_cast<float>(r) + 0.5f);
        const std::array<float, 3> c = sample_bilinear(pixels, width, height, 4, x, y);
        for (int k = 0; k < 3; ++k) base[k * kEyePlaneValues + r * kEyePatchWidth + j] = c[k] / 255.0f;
      }
    }
  });

  const Clock::time_point t1 = Clock::now();
  if (has_t) {
    const std::array<float, 4> g = fit_face_pose(*landmarks);
    for (int eye = 0; eye < 2; ++eye) {
      const auto [px, py] = patch[eye].to_patch(g[2 * eye], g[2 * eye + 1]);
      target[2 * eye] = px / kEyePatchWidth;
      target[2 * eye + 1] = py / kEyePatchHeight;
    }
  }
  std::vector<ort::TensorInput> inputs;
  inputs.push_back({"x", patches, {2, 3, kEyePatchHeight, kEyePatchWidth}});
  if (has_t) inputs.push_back({"t", target, {2, 2}});
  static const std::vector<std::string> kOneOutput = {"y"};
  static const std::vector<std::string> kFourOutputs = {"pic", "m", "flow", "a"};
  auto ran = session.run(inputs, has_flow ? kFourOutputs : kOneOutput);
  if (!ran) return std::unexpected(ran.error());

  EyeOutputs out;
  if (!has_flow) {
    auto y = sized_output((*ran)[0], "y", 3);
    if (!y) return std::unexpected(y.error());
    out.y = std::move(*y);
  } else {
    std::vector<float>* dst[4] = {&out.pic, &out.m, &out.flow, &out.a};
    const size_t planes[4] = {3, 1, 2, 1};
    for (size_t i = 0; i < 4; ++i) {
      auto values = sized_output((*ran)[i], kFourOutputs[i], planes[i]);
      if (!values) return std::unexpected(values.error());
      *dst[i] = std::move(*values);
    }
  }
  const double model_ms = ms_since(t1);

  std::vector<uint8_t> copy;
  if (has_flow) copy.assign(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(width * height * 4));
  const EyeBlend first(pixels, width, height, patch[0], 0, strength, out, has_flow, copy);
  const EyeBlend second(pixels, width, height, patch[1], 1, strength, out, has_flow, copy);
  blend_eyes(first, second);
  last_model_ms = model_ms;
  last_total_ms = ms_since(start);
  return {};
}

}  // namespace vz::engine
