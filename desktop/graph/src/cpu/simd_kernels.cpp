// Compiled once per instruction set Highway targets; HWY_DYNAMIC_DISPATCH picks the best the
// processor has.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "cpu/simd_kernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"

#include <algorithm>

#include "cpu/simd_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace vz::graph::cpu {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void WeightedSum(float* out, const float* const* rows, const float* weights, uint32_t taps, uint32_t n) {
  const hn::ScalableTag<float> d;
  const uint32_t lanes = uint32_t(hn::Lanes(d));
  uint32_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    auto sum = hn::Zero(d);
    for (uint32_t t = 0; t < taps; ++t) sum = hn::MulAdd(hn::Set(d, weights[t]), hn::LoadU(d, rows[t] + i), sum);
    hn::StoreU(sum, d, out + i);
  }
  for (; i < n; ++i) {
    float sum = 0;
    for (uint32_t t = 0; t < taps; ++t) sum += weights[t] * rows[t][i];
    out[i] = sum;
  }
}

void ClampUnit(float* v, uint32_t n) {
  const hn::ScalableTag<float> d;
  const uint32_t lanes = uint32_t(hn::Lanes(d));
  const auto zero = hn::Zero(d), one = hn::Set(d, 1.0f);
  uint32_t i = 0;
  for (; i + lanes <= n; i += lanes) hn::StoreU(hn::Min(hn::Max(hn::LoadU(d, v + i), zero), one), d, v + i);
  for (; i < n; ++i) v[i] = v[i] < 0 ? 0 : (v[i] > 1 ? 1 : v[i]);
}

void RgbPlanes(const float* rgba_row, uint32_t w, int64_t first, uint32_t count, float* planes) {
  const hn::ScalableTag<float> d;
  const int64_t lanes = int64_t(hn::Lanes(d));
  float* r = planes;
  float* g = planes + count;
  float* b = g + count;
  const int64_t last = int64_t(w) - 1;
  auto one = [&](int64_t t) {
    const float* texel = rgba_row + std::clamp<int64_t>(first + t, 0, last) * 4;
    r[t] = texel[0], g[t] = texel[1], b[t] = texel[2];
  };
  // Texels t of [inside, outside) lie in the row: those go a vector at a time.
  const int64_t inside = std::clamp<int64_t>(-first, 0, count);
  const int64_t outside = std::clamp<int64_t>(int64_t(w) - first, inside, count);
  int64_t t = 0;
  for (; t < inside; ++t) one(t);
  for (; t + lanes <= outside; t += lanes) {
    hn::Vec<decltype(d)> vr, vg, vb, va;
    hn::LoadInterleaved4(d, rgba_row + (first + t) * 4, vr, vg, vb, va);
    hn::StoreU(vr, d, r + t);
    hn::StoreU(vg, d, g + t);
    hn::StoreU(vb, d, b + t);
  }
  for (; t < int64_t(count); ++t) one(t);
}

void LerpNext(float* out, const float* p, float f, uint32_t n) {
  const hn::ScalableTag<float> d;
  const uint32_t lanes = uint32_t(hn::Lanes(d));
  const auto vf = hn::Set(d, f);
  uint32_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    const auto a = hn::LoadU(d, p + x);
    hn::StoreU(hn::Add(a, hn::Mul(hn::Sub(hn::LoadU(d, p + x + 1), a), vf)), d, out + x);
  }
  for (; x < n; ++x) out[x] = p[x] + (p[x + 1] - p[x]) * f;
}

void Rgb1Texels(float* rgba, const float* r, const float* g, const float* b, uint32_t n) {
  const hn::ScalableTag<float> d;
  const uint32_t lanes = uint32_t(hn::Lanes(d));
  const auto one = hn::Set(d, 1.0f);
  uint32_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    hn::StoreInterleaved4(hn::LoadU(d, r + x), hn::LoadU(d, g + x), hn::LoadU(d, b + x), one, d, rgba + x * 4);
  }
  for (; x < n; ++x) rgba[4 * x] = r[x], rgba[4 * x + 1] = g[x], rgba[4 * x + 2] = b[x], rgba[4 * x + 3] = 1;
}

void HalfOfBytes(const uint8_t* top, const uint8_t* bottom, float* out, uint32_t n) {
  uint32_t i = 0;
#if HWY_TARGET != HWY_SCALAR  // one lane has no even and odd halves: the loop below takes every texel
  const hn::ScalableTag<float> d;
  const hn::RebindToUnsigned<decltype(d)> du;
  const uint32_t lanes = uint32_t(hn::Lanes(d));
  const auto byte = hn::Set(du, 0xFF);
  const auto scale = hn::Set(d, 0.25f / 255);
  // Pixels as 32-bit words, R in the low byte (as the x86 processors this runs on store them).
  const auto* t = reinterpret_cast<const uint32_t*>(top);
  const auto* b = reinterpret_cast<const uint32_t*>(bottom);
  for (; i + lanes <= n; i += lanes) {
    const auto t0 = hn::LoadU(du, t + 2 * i), t1 = hn::LoadU(du, t + 2 * i + lanes);
    const auto b0 = hn::LoadU(du, b + 2 * i), b1 = hn::LoadU(du, b + 2 * i + lanes);
    const auto te = hn::ConcatEven(du, t1, t0), to = hn::ConcatOdd(du, t1, t0);
    const auto be = hn::ConcatEven(du, b1, b0), bo = hn::ConcatOdd(du, b1, b0);
    auto channel = [&](int shift) {
      auto sum = hn::And(hn::ShiftRightSame(te, shift), byte);
      sum = hn::Add(sum, hn::And(hn::ShiftRightSame(to, shift), byte));
      sum = hn::Add(sum, hn::And(hn::ShiftRightSame(be, shift), byte));
      sum = hn::Add(sum, hn::And(hn::ShiftRightSame(bo, shift), byte));
      return hn::Mul(hn::ConvertTo(d, sum), scale);
    };
    hn::StoreInterleaved4(channel(0), channel(8), channel(16), hn::Set(d, 1.0f), d, out + std::size_t(i) * 4);
  }
#endif
  for (; i < n; ++i) {
    const uint8_t* a = top + std::size_t(i) * 8;
    const uint8_t* c = bottom + std::size_t(i) * 8;
    float* o = out + std::size_t(i) * 4;
    for (int k = 0; k < 3; ++k) o[k] = float(a[k] + a[4 + k] + c[k] + c[4 + k]) * (0.25f / 255);
    o[3] = 1;
  }
}

void HalfOfFloats(const float* top, const float* bottom, float* out, uint32_t n) {
  uint32_t i = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<float> d;
  using V = hn::Vec<decltype(d)>;
  const uint32_t lanes = uint32_t(hn::Lanes(d));
  const auto half = hn::Set(d, 0.5f);
  for (; i + lanes <= n; i += lanes) {
    // Texels 2i .. 2i + 2 lanes of each row, a channel to a vector, split into even and odd texels.
    V t0[4], t1[4], b0[4], b1[4];
    hn::LoadInterleaved4(d, top + std::size_t(i) * 8, t0[0], t0[1], t0[2], t0[3]);
    hn::LoadInterleaved4(d, top + std::size_t(i) * 8 + 4 * lanes, t1[0], t1[1], t1[2], t1[3]);
    hn::LoadInterleaved4(d, bottom + std::size_t(i) * 8, b0[0], b0[1], b0[2], b0[3]);
    hn::LoadInterleaved4(d, bottom + std::size_t(i) * 8 + 4 * lanes, b1[0], b1[1], b1[2], b1[3]);
    V mean[3];
    for (int c = 0; c < 3; ++c) {
      const V upper = hn::Mul(hn::Add(hn::ConcatEven(d, t1[c], t0[c]), hn::ConcatOdd(d, t1[c], t0[c])), half);
      const V lower = hn::Mul(hn::Add(hn::ConcatEven(d, b1[c], b0[c]), hn::ConcatOdd(d, b1[c], b0[c])), half);
      mean[c] = hn::Mul(hn::Add(upper, lower), half);
    }
    hn::StoreInterleaved4(mean[0], mean[1], mean[2], hn::Set(d, 1.0f), d, out + std::size_t(i) * 4);
  }
#endif
  for (; i < n; ++i) {
    const float* a = top + std::size_t(i) * 8;
    const float* c = bottom + std::size_t(i) * 8;
    float* o = out + std::size_t(i) * 4;
    for (int k = 0; k < 3; ++k) o[k] = ((a[k] + a[4 + k]) * 0.5f + (c[k] + c[4 + k]) * 0.5f) * 0.5f;
    o[3] = 1;
  }
}

// exp(x) for x <= 0 (below -87 as -87, where it is under 2^-125): 2^n by the exponent bits times
// 2^f, f in [0, 1), by a polynomial within 1.5e-7 of it.
template <class D, class V>
HWY_INLINE V ExpOfNegative(D d, V x) {
  const hn::RebindToSigned<D> di;
  const V t = hn::Mul(hn::Max(x, hn::Set(d, -87.0f)), hn::Set(d, 1.44269504f));
  const V n = hn::Floor(t);
  const V f = hn::Sub(t, n);
  V p = hn::Set(d, 1.8775767e-3f);
  p = hn::MulAdd(p, f, hn::Set(d, 8.9893397e-3f));
  p = hn::MulAdd(p, f, hn::Set(d, 5.5826318e-2f));
  p = hn::MulAdd(p, f, hn::Set(d, 2.4015361e-1f));
  p = hn::MulAdd(p, f, hn::Set(d, 6.9315308e-1f));
  p = hn::MulAdd(p, f, hn::Set(d, 1.0f));
  return hn::BitCast(d, hn::Add(hn::BitCast(di, p), hn::ShiftLeft<23>(hn::ConvertTo(di, n))));
}

void BilateralBandImpl(const BilateralBand& band) {
  const hn::ScalableTag<float> d;
  const uint32_t lanes = uint32_t(hn::Lanes(d));
  const auto k = hn::Set(d, band.range_k);
  for (uint32_t x = 0; x < band.n; x += lanes) {
    for (uint32_t y = 0; y < band.rows; ++y) {
      const std::size_t centre = std::size_t(band.centre[y]) * band.stride + x;
      const auto cr = hn::LoadU(d, band.plane[0][4] + centre), cg = hn::LoadU(d, band.plane[1][4] + centre),
                 cb = hn::LoadU(d, band.plane[2][4] + centre);
      auto sr = hn::Zero(d), sg = hn::Zero(d), sb = hn::Zero(d), total = hn::Zero(d);
      for (int j = 0; j < 9; ++j) {
        const auto fy = hn::Set(d, band.fy[j]);
        const std::size_t top = std::size_t(band.top[9 * y + j]) * band.stride + x;
        const std::size_t bottom = std::size_t(band.bottom[9 * y + j]) * band.stride + x;
        for (int i = 0; i < 9; ++i) {
          const auto tr = hn::LoadU(d, band.plane[0][i] + top), tg = hn::LoadU(d, band.plane[1][i] + top),
                     tb = hn::LoadU(d, band.plane[2][i] + top);
          const auto r = hn::MulAdd(hn::Sub(hn::LoadU(d, band.plane[0][i] + bottom), tr), fy, tr);
          const auto g = hn::MulAdd(hn::Sub(hn::LoadU(d, band.plane[1][i] + bottom), tg), fy, tg);
          const auto b = hn::MulAdd(hn::Sub(hn::LoadU(d, band.plane[2][i] + bottom), tb), fy, tb);
          const auto dr = hn::Sub(r, cr), dg = hn::Sub(g, cg), db = hn::Sub(b, cb);
          const auto d2 = hn::MulAdd(dr, dr, hn::MulAdd(dg, dg, hn::Mul(db, db)));
          const auto w = ExpOfNegative(d, hn::MulAdd(d2, k, hn::Set(d, band.spatial[j * 9 + i])));
          sr = hn::MulAdd(r, w, sr);
          sg = hn::MulAdd(g, w, sg);
          sb = hn::MulAdd(b, w, sb);
          total = hn::Add(total, w);
        }
      }
      const std::size_t at = std::size_t(y) * band.n + x;
      hn::StoreU(hn::Div(sr, total), d, band.out[0] + at);
      hn::StoreU(hn::Div(sg, total), d, band.out[1] + at);
      hn::StoreU(hn::Div(sb, total), d, band.out[2] + at);
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vz::graph::cpu
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vz::graph::cpu {

HWY_EXPORT(WeightedSum);
HWY_EXPORT(ClampUnit);
HWY_EXPORT(BilateralBandImpl);
HWY_EXPORT(RgbPlanes);
HWY_EXPORT(LerpNext);
HWY_EXPORT(Rgb1Texels);
HWY_EXPORT(HalfOfBytes);
HWY_EXPORT(HalfOfFloats);

void weighted_sum(float* out, const float* const* rows, const float* weights, uint32_t taps, uint32_t n) {
  HWY_DYNAMIC_DISPATCH(WeightedSum)(out, rows, weights, taps, n);
}

void clamp_unit(float* v, uint32_t n) { HWY_DYNAMIC_DISPATCH(ClampUnit)(v, n); }

void bilateral_band(const BilateralBand& band) { HWY_DYNAMIC_DISPATCH(BilateralBandImpl)(band); }

void rgb_planes(const float* rgba_row, uint32_t w, int64_t first, uint32_t count, float* planes) {
  HWY_DYNAMIC_DISPATCH(RgbPlanes)(rgba_row, w, first, count, planes);
}

void lerp_next(float* out, const float* p, float f, uint32_t n) { HWY_DYNAMIC_DISPATCH(LerpNext)(out, p, f, n); }

void half_of_bytes(const uint8_t* top, const uint8_t* bottom, float* out, uint32_t n) {
  HWY_DYNAMIC_DISPATCH(HalfOfBytes)(top, bottom, out, n);
}

void half_of_floats(const float* top, const float* bottom, float* out, uint32_t n) {
  HWY_DYNAMIC_DISPATCH(HalfOfFloats)(top, bottom, out, n);
}

void rgb1_texels(float* rgba, const float* r, const float* g, const float* b, uint32_t n) {
  HWY_DYNAMIC_DISPATCH(Rgb1Texels)(rgba, r, g, b, n);
}

}  // namespace vz::graph::cpu
#endif
