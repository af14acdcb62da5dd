// The final pass's face stages in SIMD vectors: skin mask, smoothing and wrinkles, tone, shine, dark
// circles, make-up, the eyes and the lips, then the occluder's restore and the debug view, for
// the lanes of one vector that show the face. A stage runs only when it is on and some lane has
// work in it. Included once per SIMD target by final_pass.cpp (Highway's per-target guard).
#if defined(VZ_CPU_FINAL_FACE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VZ_CPU_FINAL_FACE_INL_H_
#undef VZ_CPU_FINAL_FACE_INL_H_
#else
#define VZ_CPU_FINAL_FACE_INL_H_
#endif

#include "cpu/final_makeup-inl.h"

HWY_BEFORE_NAMESPACE();
namespace vz::graph::cpu {
namespace HWY_NAMESPACE {

HWY_NOINLINE FaceResult face_stages(const FinalPlan& plan, const Uniforms& u, const Tables& t, const FaceLanes& f) {
  const V2 cn{f.uvc[0], f.uvc[1]};
  const V x = hn::Abs(cn.x);
  const V2 cs{x, cn.y};
  V3 c = f.c;
  const V3& b1 = f.b1;
  const V3& b2 = f.b2;
  const V3& g = f.g;
  const V Lg = f.lab_g.x;

  // Skin mask.
  // Eye contact redraws only a few lanes; the others keep the frame's colour.
  const bool redrawn = plan.contact &&
                       !hn::AllTrue(D(), hn::And(hn::And(c.x == f.c_src.x, c.y == f.c_src.y), c.z == f.c_src.z));
  V3 lab = redrawn ? t.lab_of(c) : f.lab_src;
  const float Ls = u.skin.x;
  const V feat = clamp01(k(1.6f) * f.fA[1] + k(1.6f) * f.fA[2] + k(2.2f) * f.fA[3] + k(1.4f) * f.fB[0]);
  const V dl = lab.x - k(Ls);
  const V da = lab.y - k(u.skin.y), db = lab.z - k(u.skin.z);
  const V dab2 = da * da + db * db;
  const V like = expv(k(0.0f) - dab2 * k(1.0f / (2.0f * 0.045f * 0.045f)) - dl * dl * k(1.0f / (2.0f * 0.22f * 0.22f)));
  const V dl_hi = hn::IfThenElse(dl <= k(0.0f), dl * k(1.0f / 0.22f), dl * k(1.0f / 0.45f));
  const V like_hi = expv(k(0.0f) - dab2 * k(1.0f / (2.0f * 0.075f * 0.075f)) - k(0.5f) * dl_hi * dl_hi);
  const V not_feat = k(1.0f) - feat;
  V skin = f.fA[0] * not_feat * mixv(k(1.0f), like, k(0.75f));
  const V fh_reach = sstep(5.0f, 7.5f, cn.y) * (k(1.0f) - sstep(11.2f, 13.4f, cn.y)) * (k(1.0f) - sstep(6.2f, 7.8f, x));
  const V reach = hn::Max(sstep(0.0f, 1.0f, f.uvc[2]), fh_reach);
  const V wide = hn::Max(skin, reach * like * not_feat);
  const V wide_hi = hn::Max(f.fA[0] * not_feat * mixv(k(1.0f), like_hi, k(0.55f)), reach * like_hi * not_feat);

  // Smoothing and wrinkles: c = b2 + mid + fine.
  const V3 mid{b1.x - b2.x, b1.y - b2.y, b1.z - b2.z};
  const V3 fine{c.x - b1.x, c.y - b1.y, c.z - b1.z};
  const V ml = luma(mid);
  const V red = mid.x - k(0.5f) * (mid.y + mid.z);
  const V spot = clamp01(sstep(0.004f, 0.05f, k(0.0f) - ml) + k(0.6f) * sstep(0.01f, 0.05f, red));
  V kb = k(0.0f);
  if (plan.on(kStageBlemish)) {
    const V zone_spots = blob(cs, 2.6f, -1.2f, 3.2f, 2.2f) * k(u.spots.y);
    kb = clamp01(k(u.smth.x) + zone_spots) * skin;
  }
  const V ke = k(u.smth.y) * skin;
  const V kp = k(u.smth.z) * skin;

  V neck = k(0.0f), kw = k(0.0f), paint = k(0.0f);
  const bool wrinkle = plan.on(kStageWrinkle);
  if (wrinkle) {
    const Vec4& w1 = u.wrinkle1;
    V wz = k(0.0f);
    if (w1.x != 0.0f) {
      const V m_laugh =
          hn::Min(hn::Min(seg_dist(cs, 1.75f, -1.15f, 3.0f, -3.1f).x, seg_dist(cs, 3.0f, -3.1f, 3.55f, -5.2f).x),
                  seg_dist(cs, 2.65f, -4.6f, 2.85f, -7.2f).x);
      wz = hn::Max(wz, k(w1.x) * (k(1.0f) - sstep(0.35f, 1.15f, m_laugh)));
    }
    if (w1.y != 0.0f) wz = hn::Max(wz, k(w1.y) * blob(cs, 5.5f, 2.55f, 1.55f, 1.45f));
    if (w1.z != 0.0f) wz = hn::Max(wz, k(w1.z) * blob(cs, 3.25f, 1.55f, 1.95f, 0.85f));
    if (w1.w != 0.0f) {
      wz = hn::Max(wz, k(w1.w) * hn::Max(blob(cs, 0.0f, 6.2f, 5.8f, 2.1f), blob(cs, 0.0f, 3.85f, 1.45f, 1.15f)));
    }
    wz = hn::Max(wz, k(0.28f * std::max(std::max(w1.x, w1.y), std::max(w1.z, w1.w))));
    wz = wz * skin;
    neck = k(u.wrinkle2.x) * sstep(-9.6f, -10.8f, cn.y) * (k(1.0f) - f.uvc[2]) * like *
           hn::IfThenElseZero(f.uvc[3] >= k(0.001f), k(1.0f));
    wz = hn::Max(wz, neck);
    paint = k(u.wrinkle2.y) * f.fB[1];
    wz = hn::Max(wz, paint * like);
    kw = clamp01(wz);
  }

  const M smoothed = hn::Or(skin > k(0.0f), hn::Max(neck, paint) > k(0.0f));
  if (!none(smoothed)) {
    V3 base = b2;
    const M blemish = kb > k(0.0f);
    if (!none(blemish)) {
      const V3 d2{b2.x - g.x, b2.y - g.y, b2.z - g.z};
      const V b2_spot = clamp01(sstep(0.012f, 0.075f, k(0.0f) - luma(d2)) +
                                k(0.85f) * sstep(0.015f, 0.07f, d2.x - k(0.5f) * (d2.y + d2.z)));
      base = select3(blemish, mix3(b2, g, k(0.72f) * kb * b2_spot), b2);
    }
    const V mk = (k(1.0f) - k(0.92f) * ke) * (k(1.0f) - k(0.95f) * kb * spot) *
                 (k(1.0f) - kw * mixv(k(0.6f), k(0.95f), sstep(0.0f, 0.03f, k(0.0f) - ml)));
    const V fk = (k(1.0f) - k(0.85f) * kp) * (k(1.0f) - k(0.45f) * kw) *
                 (k(1.0f) - k(0.9f) * kb * sstep(0.008f, 0.045f, k(0.0f) - luma(fine)));
    c = select3(
        smoothed,
        {base.x + mid.x * mk + fine.x * fk, base.y + mid.y * mk + fine.y * fk, base.z + mid.z * mk + fine.z * fk}, c);
    lab = select3(smoothed, t.lab_of(c), lab);
  }
  const bool need_L2 = wrinkle || plan.on(kStageShine) || plan.on(kStageDark) || plan.on(kStageClarity);
  const V L2 = need_L2 ? t.lab_of(b2).x : k(0.0f);
  if (wrinkle && !none(kw > k(0.0f))) {
    const V crease = hn::Max(hn::Max(Lg - lab.x, Lg - L2), k(0.0f));
    const V lift_w = kw * sstep(0.005f, 0.06f, crease);
    lab.x = lab.x + hn::Min(k(0.82f) * crease * kw + k(0.025f) * lift_w, k(0.92f) * crease);
    lab.y = mixv(lab.y, f.lab_g.y, k(0.35f) * lift_w);
    lab.z = mixv(lab.z, f.lab_g.z, k(0.35f) * lift_w);
  }

  // Tone, glow, cleanse and fix tone.
  const M wide_on = wide > k(0.0f);
  if (plan.on(kStageTone) && !none(wide_on)) {
    V3 l = lab;
    const float tt = u.tone.x;
    l.z = l.z + k(0.012f * tt) * wide;
    l.y = l.y - k(0.003f * tt) * wide;
    const float lt = u.tone.y;
    if (lt > 0.0f) {
      l.x = l.x + k(0.16f * lt) * wide * (k(1.0f) - l.x);
      const V s = k(1.0f) - k(0.12f * lt) * wide;
      l.y = l.y * s, l.z = l.z * s;
    } else {
      l.x = l.x * (k(1.0f) + k(0.17f * lt) * wide);
      const V s = k(1.0f) - k(0.1f * lt) * wide;
      l.y = l.y * s, l.z = l.z * s;
    }
    const V gw = k(u.tone.z) * wide;
    l.x = l.x + gw * (k(0.055f) + k(0.125f) * sstep(0.40f, 0.82f, Lg)) * (k(1.0f) - l.x);
    l.y = l.y * (k(1.0f) + k(0.10f) * gw);
    l.z = l.z * (k(1.0f) + k(0.10f) * gw);
    l.x = l.x + k(u.retouch1.x * 0.045f) * wide * (k(1.0f) - l.x);
    const V fix_t = k(std::clamp(u.retouch1.z + 0.3f * u.retouch1.x, 0.0f, 1.0f)) * wide;
    l.y = mixv(l.y, k(u.skin.y), k(0.72f) * fix_t);
    l.z = mixv(l.z, k(u.skin.z), k(0.72f) * fix_t);
    l.x = l.x - k(0.42f) * fix_t * clampk(Lg - k(Ls), -0.14f, 0.14f);
    lab = select3(wide_on, l, lab);
  }

  // Finish and anti-glare on the face.
  const M hi_on = wide_hi > k(0.0f);
  if (plan.on(kStageShine) && !none(hi_on)) {
    V lx = lab.x;
    const V local_shine = hn::Max(lx - hn::Min(L2, Lg) - k(0.005f), k(0.0f));
    const V hi_excess = hn::Max(lx - k(std::max(Ls + 0.03f, 0.44f)), k(0.0f));
    const V shine = local_shine + k(0.65f) * hi_excess;
    const float fin = u.tone.w;
    lx = lx - k(fin * (fin > 0.0f ? 1.05f : 0.75f)) * wide_hi * shine;
    const V ag_shine = hn::Max(lx - L2 - k(0.01f), k(0.0f)) +
                       k(0.25f) * hn::Max(lx - k(std::max(Ls + 0.10f, 0.62f)), k(0.0f));
    const V ag_ramp = sstep(std::max(Ls + 0.04f, 0.52f), std::max(Ls + 0.20f, 0.78f), lx);
    lx = lx - k(u.retouch2.y * 0.55f) * wide_hi * ag_shine * ag_ramp;
    lab.x = hn::IfThenElse(hi_on, lx, lab.x);
  }

  // Dark circles.
  if (plan.on(kStageDark) && u.spots.x > 0.0f && !none(f.fA[0] != k(0.0f))) {
    const V ue_feat = clamp01(k(1.6f) * f.fA[1] + k(1.6f) * f.fA[2] + k(1.25f) * f.fA[3] + k(1.4f) * f.fB[0]);
    const V ue_skin = f.fA[0] * (k(1.0f) - ue_feat) * mixv(k(1.0f), like, k(0.65f));
    const V ue = k(u.spots.x) * ue_skin *
                 hn::Max(blob(cs, 2.35f, 1.48f, 1.25f, 0.72f), blob(cs, 3.45f, 1.65f, 1.65f, 0.78f));
    const V dark_d = hn::Max(hn::Max(k(Ls), Lg) - hn::Min(lab.x, L2), k(0.0f));
    lab.x = lab.x + k(1.05f) * ue * dark_d;
    lab.y = mixv(lab.y, k(u.skin.y), k(0.65f) * ue);
    lab.z = mixv(lab.z, k(u.skin.z), k(0.65f) * ue);
  }

  FaceLanes made = f;
  made.c = c;
  makeup(plan, u, t, made, feat, L2, lab);

  // Back to sRGB; lab_of(c) is the clamp to the sRGB cube alone. The whole-frame finish goes on
  // from the Oklab colour, so it needs the sRGB one only where the occluder restores the frame.
  const V3 lin = unoklab(lab);
  const V3 lin01{clamp01(lin.x), clamp01(lin.y), clamp01(lin.z)};
  const bool srgb_used = !plan.finish || plan.occluder;
  FaceResult out{srgb_used ? t.srgb_of_lin(lin01) : lin01, oklab(lin01), skin};

  // Occluder restore.
  M recolour = hn::Lt(k(1.0f), k(0.0f));
  if (plan.occluder) {
    const V o = f.occ[0];
    recolour = o != k(0.0f);
    out.c = mix3(out.c, f.c_src, o);
    out.skin = out.skin * (k(1.0f) - o);
  }
  // Debug view: features red, skin green, canonical grid and the warp's fade blue, occluder magenta.
  if (plan.on(kStageDebug) && u.blush2.y > 0.5f) {
    const V grid = hn::IfThenElseZero(hn::Or(fract(cn.x) < k(0.06f), fract(cn.y) < k(0.06f)), k(1.0f));
    out.c = {feat, out.skin, hn::Max(k(0.6f) * grid, k(0.5f) * f.occ[1])};
    out.c = mix3(out.c, {k(1.0f), k(0.0f), k(1.0f)}, k(0.85f) * f.occ[0]);
    recolour = hn::Not(hn::Lt(k(1.0f), k(0.0f)));
  }
  if (!none(recolour)) out.lab = select3(recolour, t.lab_of(out.c), out.lab);
  return out;
}

}  // namespace HWY_NAMESPACE
}  // namespace vz::graph::cpu
HWY_AFTER_NAMESPACE();

#endif  // VZ_CPU_FINAL_FACE_INL_H_
