// The final pass's colour helpers in SIMD vectors: sRGB to linear as a polynomial (8-bit levels
// from a table), linear to sRGB from the cube root, Oklab with a cube root of two Halley steps,
// and the shader's small shape functions. Included once per SIMD target
// by final_pass.cpp (Highway's per-target guard).
#if defined(VZ_CPU_FINAL_COLOR_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VZ_CPU_FINAL_COLOR_INL_H_
#undef VZ_CPU_FINAL_COLOR_INL_H_
#else
#define VZ_CPU_FINAL_COLOR_INL_H_
#endif

#include <cmath>

#include "cpu/final_sample.h"

HWY_BEFORE_NAMESPACE();
namespace vz::graph::cpu {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<D>;
using V = hn::Vec<D>;
using M = hn::Mask<D>;

struct V2 {
  V x, y;
};
struct V3 {
  V x, y, z;
};

HWY_INLINE V k(float v) { return hn::Set(D(), v); }
HWY_INLINE V clamp01(V v) { return hn::Min(hn::Max(v, k(0.0f)), k(1.0f)); }
HWY_INLINE V clampk(V v, float lo, float hi) { return hn::Min(hn::Max(v, k(lo)), k(hi)); }
HWY_INLINE V mixv(V a, V b, V t) { return a + (b - a) * t; }
HWY_INLINE V3 mix3(const V3& a, const V3& b, V t) { return {mixv(a.x, b.x, t), mixv(a.y, b.y, t), mixv(a.z, b.z, t)}; }
HWY_INLINE V3 select3(M m, const V3& yes, const V3& no) {
  return {hn::IfThenElse(m, yes.x, no.x), hn::IfThenElse(m, yes.y, no.y), hn::IfThenElse(m, yes.z, no.z)};
}
HWY_INLINE V len2(V x, V y) { return hn::Sqrt(x * x + y * y); }
HWY_INLINE V luma(const V3& c) { return k(0.299f) * c.x + k(0.587f) * c.y + k(0.114f) * c.z; }
HWY_INLINE V expv(V v) { return hn::Exp(D(), v); }
HWY_INLINE V fract(V v) { return v - hn::Floor(v); }
HWY_INLINE bool none(M m) { return hn::AllFalse(D(), m); }

// Smooth step with constant edges (also falling when e0 > e1), and with edges per lane.
HWY_INLINE V sstep(float e0, float e1, V v) {
  const V t = clamp01((v - k(e0)) * k(1.0f / (e1 - e0)));
  return t * t * (k(3.0f) - k(2.0f) * t);
}
HWY_INLINE V sstepv(V e0, V e1, V v) {
  const V t = clamp01((v - e0) / (e1 - e0));
  return t * t * (k(3.0f) - k(2.0f) * t);
}

// sRGB to linear: above the straight part, ((c + 0.055) / 1.055)^2.4 as a polynomial of degree 8
// fitted at Chebyshev nodes (within 1.1e-6 of the curve over 0.04045..1), so no table is gathered.
// Values outside 0..1 (a face stage's colour can leave the cube) take the formula.
HWY_INLINE V to_lin(V c) {
  constexpr float kCurve[9] = {0.23324090242385864f,     0.46688786149024963f,    0.2725944519042969f,
                               0.03035951592028141f,     -0.0038193908985704184f, 0.0008625952177681029f,
                               -0.00027718310593627393f, 0.00032398273469880223f, -0.0001729680079733953f};
  const V x = hn::MulAdd(clamp01(c), k(2.084310293197632f), k(-1.0843104124069214f));
  V curve = k(kCurve[8]);
  for (int i = 7; i >= 0; --i) curve = hn::MulAdd(curve, x, k(kCurve[i]));
  V lin = hn::IfThenElse(c <= k(0.04045f), c * k(1.0f / 12.92f), curve);
  const M out = hn::Or(c<k(0.0f), c> k(1.0f));
  if (!none(out)) {
    const V hi = hn::Exp(D(), k(2.4f) * hn::Log(D(), (hn::Max(c, k(0.0f)) + k(0.055f)) * k(1.0f / 1.055f)));
    lin = hn::IfThenElse(out, hn::IfThenElse(c <= k(0.04045f), c * k(1.0f / 12.92f), hi), lin);
  }
  return lin;
}
// sRGB values that are 8-bit levels exactly.
HWY_INLINE V to_lin_byte(const float* bytes, V c) { return hn::GatherIndex(D(), bytes, hn::NearestInt(c * k(255.0f))); }

// Cube root of v >= 0 (0 for anything else): a first guess from the exponent bits, two Halley steps.
// The first needs only the reciprocal estimate (its error is cubed by the second); the second
// refines it to float precision.
HWY_INLINE V cbrtv(V v) {
  const DI di;
  const auto bits = hn::BitCast(di, v);
  const auto guess = hn::ConvertTo(di, hn::ConvertTo(D(), bits) * k(1.0f / 3.0f)) + hn::Set(di, 0x2a5137a0);
  V y = hn::BitCast(D(), guess);
  V y3 = y * y * y;
  V den = y3 + y3 + v;
  y = y * (y3 + v + v) * hn::ApproximateReciprocal(den);
  y3 = y * y * y;
  den = y3 + y3 + v;
  V r = hn::ApproximateReciprocal(den);
  r = r * (k(2.0f) - den * r);  // one Newton step: the reciprocal to float precision
  y = y * (y3 + v + v) * r;
  return hn::IfThenElseZero(v > k(0.0f), y);
}

// Linear to sRGB, clamped to 0..1: x^(1/2.4) = x^(5/12) as the cube root times its fourth root.
HWY_INLINE V to_srgb(V v) {
  const V x = clamp01(v);
  const V c = cbrtv(x);
  const V curve = k(1.055f) * c * hn::Sqrt(hn::Sqrt(c)) - k(0.055f);
  return hn::IfThenElse(x <= k(0.0031308f), x * k(12.92f), curve);
}

HWY_INLINE V3 oklab(const V3& c) {
  const V l = k(0.4122214708f) * c.x + k(0.5363325363f) * c.y + k(0.0514459929f) * c.z;
  const V m = k(0.2119034982f) * c.x + k(0.6806995451f) * c.y + k(0.1073969566f) * c.z;
  const V s = k(0.0883024619f) * c.x + k(0.2817188376f) * c.y + k(0.6299787005f) * c.z;
  const V l_ = cbrtv(l), m_ = cbrtv(m), s_ = cbrtv(s);
  return {k(0.2104542553f) * l_ + k(0.7936177850f) * m_ - k(0.0040720468f) * s_,
          k(1.9779984951f) * l_ - k(2.4285922050f) * m_ + k(0.4505937099f) * s_,
          k(0.0259040371f) * l_ + k(0.7827717662f) * m_ - k(0.8086757660f) * s_};
}

HWY_INLINE V3 unoklab(const V3& c) {
  const V l_ = c.x + k(0.3963377774f) * c.y + k(0.2158037573f) * c.z;
  const V m_ = c.x - k(0.1055613458f) * c.y - k(0.0638541728f) * c.z;
  const V s_ = c.x - k(0.0894841775f) * c.y - k(1.2914855480f) * c.z;
  const V l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {k(4.0767416621f) * l - k(3.3077115913f) * m + k(0.2309699292f) * s,
          k(-1.2684380046f) * l + k(2.6097574011f) * m - k(0.3413193965f) * s,
          k(-0.0041960863f) * l - k(0.7034186147f) * m + k(1.7076147010f) * s};
}

// The colour conversions of one band (with the 8-bit levels table).
struct Tables {
  const float* bytes = lin_of_byte();

  V3 lab_of(const V3& c) const { return oklab({to_lin(c.x), to_lin(c.y), to_lin(c.z)}); }
  V3 lab_of_bytes(const V3& c) const {
    return oklab({to_lin_byte(bytes, c.x), to_lin_byte(bytes, c.y), to_lin_byte(bytes, c.z)});
  }
  // Linear (clamped to the cube) to sRGB.
  V3 srgb_of_lin(const V3& lin) const { return {to_srgb(lin.x), to_srgb(lin.y), to_srgb(lin.z)}; }
  V3 srgb_of(const V3& lab) const { return srgb_of_lin(unoklab(lab)); }
};

HWY_INLINE V blob(const V2& c, float ax, float ay, float rx, float ry) {
  const V dx = (c.x - k(ax)) * k(1.0f / rx), dy = (c.y - k(ay)) * k(1.0f / ry);
  return expv(k(-2.0f) * (dx * dx + dy * dy));
}

HWY_INLINE V blob_rot(const V2& c, float ax, float ay, float rx, float ry, float ang) {
  const float cs = std::cos(ang), sn = std::sin(ang);
  const V dx = c.x - k(ax), dy = c.y - k(ay);
  return blob({k(cs) * dx + k(sn) * dy, k(-sn) * dx + k(cs) * dy}, 0.0f, 0.0f, rx, ry);
}

// (distance from p to the segment a-b, position along it 0..1)
HWY_INLINE V2 seg_dist(const V2& p, float ax, float ay, float bx, float by) {
  const float ex = bx - ax, ey = by - ay;
  const V px = p.x - k(ax), py = p.y - k(ay);
  const V t = clamp01((px * k(ex) + py * k(ey)) * k(1.0f / (ex * ex + ey * ey)));
  return {len2(px - k(ex) * t, py - k(ey) * t), t};
}

// (distance to a lid curve, position along it: 0 at the outer corner, 1 at the inner corner)
HWY_INLINE V2 lid(const V2& c, const LidCurve& curve) {
  V best = k(1e30f), pos = k(0.0f);
  for (int i = 0; i < 8; ++i) {
    const V2 sd = seg_dist(c, curve[i][0], curve[i][1], curve[i + 1][0], curve[i + 1][1]);
    const M closer = sd.x < best;
    best = hn::IfThenElse(closer, sd.x, best);
    pos = hn::IfThenElse(closer, (k(float(i)) + sd.y) * k(1.0f / 8.0f), pos);
  }
  return {best, pos};
}

// Soft Light of b over a, per sRGB channel.
HWY_INLINE V soft_light1(V a, V b) {
  const V d =
      hn::IfThenElse(a <= k(0.25f), ((k(16.0f) * a - k(12.0f)) * a + k(4.0f)) * a, hn::Sqrt(hn::Max(a, k(0.0f))));
  return hn::IfThenElse(b <= k(0.5f), a - (k(1.0f) - k(2.0f) * b) * a * (k(1.0f) - a),
                        a + (k(2.0f) * b - k(1.0f)) * (d - a));
}

// Lays a shade (sRGB) on lab with Soft Light at opacity kk; lanes where kk <= 0 keep lab.
HWY_INLINE V3 tint(const Tables& t, const V3& lab, const std::array<float, 3>& shade, V kk) {
  const M on = kk > k(0.0f);
  if (none(on)) return lab;
  const V3 base = t.srgb_of(lab);
  const V3 lit{soft_light1(base.x, k(shade[0])), soft_light1(base.y, k(shade[1])), soft_light1(base.z, k(shade[2]))};
  return select3(on, t.lab_of(mix3(base, lit, clamp01(kk))), lab);
}

}  // namespace HWY_NAMESPACE
}  // namespace vz::graph::cpu
HWY_AFTER_NAMESPACE();

#endif  // VZ_CPU_FINAL_COLOR_INL_H_
