// The final pass's make-up and eye stages in SIMD vectors (contour, highlight, sculpt, blush,
// facial contrast, liner, lashes, brows, lenses, eye clarity and whitening, teeth, lips), and the
// lanes the face stages read. Included once per SIMD target by final_pass.cpp (Highway's
// per-target guard).
#if defined(VZ_CPU_FINAL_MAKEUP_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VZ_CPU_FINAL_MAKEUP_INL_H_
#undef VZ_CPU_FINAL_MAKEUP_INL_H_
#else
#define VZ_CPU_FINAL_MAKEUP_INL_H_
#endif

#include "cpu/final_color-inl.h"
#include "cpu/final_rows.h"
#include "vz/graph/final_variant.h"

HWY_BEFORE_NAMESPACE();
namespace vz::graph::cpu {
namespace HWY_NAMESPACE {

// One vector of face pixels, read from a row at pixel x.
struct FaceLanes {
  M active;     // lanes that run the face stages
  V2 q;         // warped position
  V3 c, c_src;  // the pixel (after eye contact) and the frame there, sRGB
  V3 lab_src;   // the frame's colour in Oklab
  V3 g, lab_g;  // the blurred frame
  V uvc[4], rA[4], fA[4], fB[4];
  V3 b1, b2;
  V occ[2];
};

struct FaceResult {
  V3 c, lab;  // the pixel in sRGB (left linear when the finish follows: then unread) and in Oklab
  V skin;
};

HWY_INLINE V3 load3(const RowBuffers& row, RowBuffers::Field first, uint32_t x) {
  return {hn::LoadU(D(), row.at(first) + x), hn::LoadU(D(), row.at(RowBuffers::Field(first + 1)) + x),
          hn::LoadU(D(), row.at(RowBuffers::Field(first + 2)) + x)};
}
HWY_INLINE void load4(const RowBuffers& row, RowBuffers::Field first, uint32_t x, V* out) {
  for (int i = 0; i < 4; ++i) out[i] = hn::LoadU(D(), row.at(RowBuffers::Field(first + i)) + x);
}

HWY_INLINE V toothy(const Uniforms& u, const V3& lab) {
  return sstep(0.06f, 0.12f, lab.x - k(u.lips2.y)) *
         (k(1.0f) - sstep(0.6f, 0.85f, lab.y * k(1.0f / std::max(u.lips2.z, 0.02f))));
}

// The make-up and eye stages on lab.
HWY_NOINLINE void makeup(const FinalPlan& plan, const Uniforms& u, const Tables& t, const FaceLanes& f, V feat, V L2,
                         V3& lab) {
  const V2 cn{f.uvc[0], f.uvc[1]};
  const V x = hn::Abs(cn.x);
  const V2 cs{x, cn.y};
  const V eye_open = f.rA[3];
  const V face_skin = f.fA[0] * (k(1.0f) - feat);
  const bool any_skin = !none(face_skin != k(0.0f));
  const bool any_fa = !none(f.fA[0] != k(0.0f));
  const float Ls = u.skin.x;
  const V rr = len2(f.q.x - k(u.iris_r.x), f.q.y - k(u.iris_r.y)) * k(1.0f / std::max(u.iris_r.z, 1.0f));
  const V rl = len2(f.q.x - k(u.iris_l.x), f.q.y - k(u.iris_l.y)) * k(1.0f / std::max(u.iris_l.z, 1.0f));
  const std::array<LidCurve, 2>& lids = lid_curves();

  if (plan.on(kStageContour) && u.contour.x > 0.0f && any_skin) {
    const V m =
        hn::Max(hn::Max(blob_rot(cs, 5.4f, -2.6f, 3.4f, 1.7f, -0.35f), blob_rot(cs, 4.9f, -7.0f, 3.6f, 1.9f, 0.55f)),
                hn::Max(blob(cs, 6.6f, 4.4f, 2.1f, 3.0f), k(0.45f) * blob(cs, 1.0f, 1.0f, 0.8f, 2.3f)));
    const V kk = k(u.contour.x) * m * face_skin;
    lab.x = lab.x * (k(1.0f) - k(0.15f) * kk);
    lab.y = lab.y + k(0.003f) * kk;
    lab.z = lab.z + k(0.006f) * kk;
  }

  if (plan.on(kStageHighlight) && u.contour.y > 0.0f && any_skin) {
    V m = hn::Max(blob(cs, 0.0f, 5.8f, 2.5f, 2.0f), k(0.7f) * blob(cs, 0.0f, 1.3f, 0.8f, 2.3f));
    m = hn::Max(m, blob_rot(cs, 4.8f, 0.6f, 2.6f, 1.2f, 0.25f));
    m = hn::Max(m, k(0.8f) * blob(cs, 0.0f, -8.3f, 1.5f, 1.1f));
    m = hn::Max(m, k(0.6f) * blob(cs, 0.0f, -3.1f, 0.9f, 0.5f));
    const V kk = k(u.contour.y) * m * face_skin;
    lab.x = lab.x + kk * (k(0.155f) * (k(1.0f) - lab.x) + k(0.045f) * sstep(0.45f, 0.8f, lab.x));
  }

  if (plan.on(kStageSculpt) && u.contour.z > 0.0f) {
    V delta = k(0.0f);
    if (any_skin) {
      const V hi = blob_rot(cs, 4.75f, 0.75f, 2.4f, 1.05f, 0.22f);
      const V hol = blob_rot(cs, 5.25f, -2.35f, 2.8f, 1.45f, -0.32f);
      const V jaw = blob_rot(cs, 4.8f, -6.8f, 3.2f, 1.5f, 0.52f);
      const V pose_w = k(1.0f) + k(0.35f) * clampk(k(0.0f) - cn.x * k(u.contour.w / 5.0f), -0.4f, 0.6f);
      const V ks = k(u.contour.z) * face_skin * pose_w;
      const V lift = k(0.10f) * hi * (k(1.0f) - lab.x);
      const V drop = k(0.095f) * hn::Max(hol, k(0.85f) * jaw) * hn::Min(k(1.4f) * lab.x, k(1.0f));
      delta = clampk(ks * (lift - drop), -0.105f, 0.105f);
    }
    lab.x = clamp01(lab.x + delta);
  }

  if (plan.on(kStageBlush) && u.blush.w > 0.0f && any_skin) {
    const V h = mixv(k(2.3f), k(4.2f), sstep(5.0f, 6.6f, x));
    const V m = hn::Min(k(0.8f) * blob(cs, 4.3f, 0.7f, 3.4f, 2.7f) + k(0.35f) * blob(cs, 6.0f, 2.0f, 2.0f, 1.8f) +
                            k(0.3f) * blob(cs, 0.0f, 1.0f, 2.0f, 0.9f),
                        k(1.0f)) *
                (k(1.0f) - sstepv(k(0.0f), h, cn.y));
    const float bw = u.blush.w;
    const float tt = 0.6f * bw + bw * bw * bw * bw;
    const V mm = m * face_skin;
    lab = tint(t, lab, plan.shade[kShadeBlush], k(std::min(tt, 1.0f)) * mm);
    if (plan.on(kStageBlushTwice)) lab = tint(t, lab, plan.shade[kShadeBlush], k(std::max(tt - 1.0f, 0.0f)) * mm);
  }

  const float kc = u.blush2.x;
  if (plan.on(kStageContrast) && kc > 0.0f) {
    const M lip = f.rA[1] > k(0.0f);
    if (any_fa || !none(lip)) {
      lab.x = lab.x * (k(1.0f) - k(0.14f * kc) * f.fB[0] * f.fA[0] * sstepv(k(0.01f), k(0.10f), k(Ls) - lab.x));
      const V2 up = lid(cs, lids[0]);
      const V lash_m = (k(1.0f) - sstep(0.02f, 0.08f, up.x)) * (k(1.0f) - sstep(0.35f, 0.75f, eye_open));
      const V lr = (hn::Min(rr, rl) - k(1.02f)) * k(1.0f / 0.18f);
      const V limbal = expv(k(0.0f) - lr * lr) * sstep(0.25f, 0.75f, eye_open);
      lab.x = lab.x * (k(1.0f) - k(0.12f * kc) * hn::Max(lash_m, k(0.85f) * limbal) * f.fA[0]);
      if (!none(lip)) {
        const V on_lip = f.rA[1] * (k(1.0f) - f.rA[2]) * (k(1.0f) - toothy(u, lab));
        const float s_ls = [&] {
          const float tt = std::clamp((Ls - 0.25f) / (0.60f - 0.25f), 0.0f, 1.0f);
          return tt * tt * (3.0f - 2.0f * tt);
        }();
        const V sat = k(1.0f) + k(0.24f * kc) * on_lip;
        lab.x = hn::IfThenElse(lip, lab.x * (k(1.0f) - k(0.065f * kc * s_ls) * on_lip), lab.x);
        lab.y = hn::IfThenElse(lip, lab.y * sat, lab.y);
        lab.z = hn::IfThenElse(lip, lab.z * sat, lab.z);
      }
    }
  }

  const bool liner = plan.on(kStageLiner) && u.liner.y > 0.0f;
  const bool lash = plan.on(kStageLash) && u.liner.w > 0.0f;
  if ((liner || lash) && any_fa) {
    const V2 up = lid(cs, lids[0]);
    const V2 lo = lid(cs, lids[1]);
    const LidCurve& curve = lids[0];
    const float u0x = curve[0][0], u0y = curve[0][1], u8x = curve[8][0], u8y = curve[8][1];
    const M above = cs.y > k(u0y) + k(u8y - u0y) * clamp01((k(u0x) - cs.x) * k(1.0f / (u0x - u8x))) - k(0.1f);
    const float st = u.liner.x;

    if (liner) {
      const bool smudged = st > 2.5f;
      V th = k(0.03f) + k(0.05f) * (k(1.0f) - up.y);
      float soft = 0.022f;
      V d = up.x;
      if (smudged) {
        th = th * k(1.8f);
        soft = 0.12f;
      }
      M tail = hn::Lt(k(1.0f), k(0.0f));
      if (st > 0.5f && st < 2.5f) {
        const float tipx = st < 1.5f ? 5.3f : 5.05f, tipy = st < 1.5f ? 3.12f : 2.5f;
        const V2 wd = seg_dist(cs, u0x, u0y, tipx, tipy);
        const V wt = th * (k(1.0f) - k(0.85f) * wd.y);
        tail = (wd.x - wt) < (d - th);
        d = hn::IfThenElse(tail, wd.x, d);
        th = hn::IfThenElse(tail, wt, th);
      }
      V m = k(1.0f) - sstepv(th - k(soft), th + k(soft), d);
      m = hn::IfThenElse(hn::Or(above, tail), m, m * (k(1.0f) - sstep(0.15f, 0.5f, eye_open)));
      if (smudged) {
        m = hn::Max(m, k(0.45f) * (k(1.0f) - sstep(0.03f, 0.14f, lo.x)) * (k(1.0f) - sstep(0.2f, 0.6f, eye_open)) *
                           sstep(0.9f, 0.3f, lo.y));
      }
      lab = tint(t, lab, plan.shade[kShadeLiner], k(u.liner.y * (smudged ? 0.7f : 0.9f)) * m * f.fA[0]);
    }

    if (lash) {
      const float ls = u.liner.z;
      const float ln = ls < 0.5f ? 0.22f : (ls < 1.5f ? 0.3f : (ls < 2.5f ? 0.26f : 0.36f));
      const float dens = (ls >= 1.5f && ls < 2.5f) ? 1.5f : 1.0f;
      const float lean = (ls >= 0.5f && ls < 1.5f) ? 1.3f : 0.8f;
      const float n = 24.0f * dens;
      const V lk = k(lean) * (k(0.5f) + k(0.8f) * sstep(0.8f, 0.0f, up.y));
      const V hc = up.y * k(n) + k(n) * up.x * (k(0.3f) * lk + k(1.2f) * up.x);
      const V kh = hn::Floor(hc);
      const V h1 = fract(hn::Sin(D(), k(12.9898f) * kh) * k(43758.5453f));
      const V h2 = fract(hn::Sin(D(), k(78.233f) * kh) * k(12345.678f));
      const V h3 = fract(hn::Sin(D(), k(39.425f) * kh) * k(24634.633f));
      const V len_k = k(ln) * (k(0.5f) + k(0.5f) * h1) * (k(0.55f) + k(0.45f) * sstep(0.95f, 0.25f, up.y));
      const V r = up.x / len_k;
      const M hair = r < k(1.0f);
      V strand = k(0.0f);
      if (!none(hair)) {
        const V width = k(0.34f) * (k(1.0f) - r) + k(0.06f);
        const V off = hn::Abs(fract(hc) - k(0.5f) - k(0.35f) * (h2 - k(0.5f)));
        const V rest = hn::Max(k(1.0f) - r, k(1e-30f));
        const V pw = hn::Exp(D(), k(1.4f) * hn::Log(D(), rest));
        strand = hn::IfThenElseZero(hair,
                                    (k(1.0f) - sstepv(k(0.35f) * width, width, off)) * pw * (k(0.55f) + k(0.45f) * h3));
      }
      const V fr = up.x * k(1.0f / (0.3f * ln));
      const V fringe = k(0.6f) * expv(k(0.0f) - fr * fr);
      const V root = k(1.0f) - sstep(0.012f, 0.05f, up.x);
      V m = hn::IfThenElseZero(above, hn::Max(hn::Max(k(0.85f) * root, fringe), strand)) * sstep(0.99f, 0.75f, up.y);
      if (ls > 2.5f) {
        const V below = hn::IfThenZeroElse(above, k(1.0f) - sstep(0.1f, 0.35f, eye_open));
        const V wave = k(0.5f) + k(0.5f) * hn::Cos(D(), k(22.0f * 6.2831853f) * lo.y);
        const V w2 = wave * wave;
        m = hn::Max(m, k(0.5f) * below * w2 * w2 * (k(1.0f) - sstep(0.0f, 0.15f, lo.x)) * sstep(0.95f, 0.6f, lo.y));
      }
      lab = tint(t, lab, plan.shade[kShadeLash],
                 k(u.liner.w * std::min(1.0f, 0.8f * dens)) * m * f.fA[0] * (k(1.0f) - sstep(0.3f, 0.7f, eye_open)));
    }
  }

  if (plan.on(kStageBrows) && u.brows.w > 0.0f && any_fa) {
    const float sh = u.brows2.x;
    V m = f.fB[0];
    if (sh > 0.5f) {
      const V th = k(0.42f) - k(0.05f) * hn::Max(x - k(3.0f), k(0.0f));
      V vb;
      if (sh < 1.5f) {
        vb = k(4.5f) + k(0.03f) * (x - k(1.3f)) - k(0.24f) * hn::Max(x - k(4.3f), k(0.0f));
      } else if (sh < 2.5f) {
        vb = k(4.75f) - k(0.14f) * (x - k(3.5f)) * (x - k(3.5f));
      } else {
        vb = hn::IfThenElse(x <= k(4.1f), k(4.35f) + k(0.2f) * (x - k(1.3f)), k(4.91f) - k(0.3f) * (x - k(4.1f)));
      }
      const V band = (k(1.0f) - sstepv(k(0.5f) * th, th, hn::Abs(cn.y - vb))) * sstep(1.0f, 1.4f, x) *
                     (k(1.0f) - sstep(5.3f, 5.8f, x));
      m = hn::Max(k(0.6f) * m, band);
    }
    const V hair = sstepv(k(0.02f), k(0.12f), k(Ls) - lab.x);
    const V kk = k(u.brows.w) * m * f.fA[0] * mixv(k(0.45f), k(1.0f), hair);
    if (u.brows2.y > 0.5f) {
      lab = tint(t, lab, plan.shade[kShadeBrows], k(0.9f) * kk);
    } else {
      lab.x = lab.x + (k(0.6f) * lab.x - lab.x) * k(0.7f) * (k(0.7f) * kk);
    }
  }

  if (plan.on(kStageLens) && u.lens.w > 0.0f) {
    for (const Vec4& iris : {u.iris_r, u.iris_l}) {
      const V r = len2(f.q.x - k(iris.x), f.q.y - k(iris.y)) * k(1.0f / std::max(iris.z, 1.0f));
      const V m = (k(1.0f) - sstep(0.55f, 1.08f, r)) * sstep(0.12f, 0.42f, r) * sstep(0.15f, 0.7f, eye_open);
      lab = tint(t, lab, plan.shade[kShadeLens], k(0.75f * u.lens.w) * m);
    }
  }

  const V not_iris = sstep(0.78f, 1.05f, hn::Min(rr, rl));
  const M open = eye_open > k(0.0f);
  if (plan.on(kStageClarity) && u.spots.w > 0.0f && !none(open)) {
    const V in_iris = k(1.0f) - not_iris;
    const V kk = k(u.spots.w) * eye_open;
    const V sclera = sstep(0.32f, 0.58f, lab.x) * (k(1.0f) - sstep(0.07f, 0.16f, len2(lab.y, lab.z))) * not_iris;
    const V iris_pop = k(0.95f) * (lab.x - L2) * in_iris;
    const V lx = clamp01(lab.x + kk * (k(0.12f) * sclera * (k(1.0f) - lab.x) + iris_pop));
    const V s = mixv(k(1.0f) + k(0.22f) * kk * in_iris, k(1.0f) - k(0.55f) * kk, sclera);
    lab = select3(open, {lx, lab.y * s, lab.z * s}, lab);
  }

  if (plan.on(kStageWhiten) && u.blush2.z > 0.0f && !none(open)) {
    const V sc = sstep(0.32f, 0.58f, lab.x) * (k(1.0f) - sstep(0.07f, 0.16f, len2(lab.y, lab.z))) * not_iris;
    const V kk = k(u.blush2.z) * eye_open * sc;
    const V s = k(1.0f) - k(0.75f) * kk;
    lab = select3(open, {lab.x + k(0.18f) * kk * (k(1.0f) - lab.x), lab.y * s, lab.z * s}, lab);
  }

  const M mouth = f.rA[2] > k(0.0f);
  if (plan.on(kStageTeeth) && u.spots.z > 0.0f && !none(mouth)) {
    const V teeth = sstep(0.45f, 0.65f, lab.x) * (k(1.0f) - sstep(0.05f, 0.1f, lab.y));
    const V kk = k(u.spots.z) * f.rA[2] * teeth;
    lab = select3(mouth,
                  {lab.x + k(0.07f) * kk * (k(1.0f) - lab.x), lab.y * (k(1.0f) - k(0.3f) * kk),
                   lab.z * (k(1.0f) - k(0.65f) * kk)},
                  lab);
  }

  const M lips = f.rA[1] > k(0.0f);
  if (plan.on(kStageLips) && (u.lips.w > 0.0f || u.lips2.x > 0.0f) && !none(lips)) {
    const V on_lip = hn::IfThenElseZero(lips, f.rA[1] * (k(1.0f) - f.rA[2]) * (k(1.0f) - toothy(u, lab)));
    const V rdx = cn.x * k(1.0f / 2.6f), rdy = cn.y + k(4.27f);
    const V grad = k(0.08f) + k(0.92f) * (k(1.0f) - sstep(0.1f, 1.0f, len2(rdx, rdy)));
    lab = tint(t, lab, plan.shade[kShadeLips], k(0.60f * u.lips.w) * grad * on_lip);
    const float shine = u.lips2.x;
    if (shine > 0.0f) {
      const V3 d{f.c.x - f.b1.x, f.c.y - f.b1.y, f.c.z - f.b1.z};
      const V spec = k(0.7f) * sstep(0.0f, 0.035f, luma(d)) + k(0.8f) * blob(cn, 0.0f, -4.95f, 1.1f, 0.28f) +
                     k(0.4f) * blob(cs, 0.65f, -3.7f, 0.55f, 0.16f);
      const V kk = k(shine) * clamp01(spec) * on_lip;
      const V s = k(1.0f) - k(0.15f) * kk;
      lab = select3(lips, {lab.x + k(0.32f) * kk * (k(1.0f) - lab.x), lab.y * s, lab.z * s}, lab);
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vz::graph::cpu
HWY_AFTER_NAMESPACE();

#endif  // VZ_CPU_FINAL_MAKEUP_INL_H_
