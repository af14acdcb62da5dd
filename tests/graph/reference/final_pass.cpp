#include "final_pass.h"

#include <algorithm>
#include <cmath>

namespace vz::test_graph::reference {

namespace {

struct P2 {
  double x = 0, y = 0;
};
P2 operator+(P2 a, P2 b) { return {a.x + b.x, a.y + b.y}; }
P2 operator-(P2 a, P2 b) { return {a.x - b.x, a.y - b.y}; }
P2 operator*(P2 a, double k) { return {a.x * k, a.y * k}; }
double dot(P2 a, P2 b) { return a.x * b.x + a.y * b.y; }
double len(P2 a) { return std::hypot(a.x, a.y); }

Rgb rgb_of(const Px& v) { return {v[0], v[1], v[2]}; }
Rgb add(const Rgb& a, const Rgb& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Rgb sub(const Rgb& a, const Rgb& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Rgb scale(const Rgb& a, double k) { return {a[0] * k, a[1] * k, a[2] * k}; }
Rgb mix(const Rgb& a, const Rgb& b, double k) { return add(a, scale(sub(b, a), k)); }
double mixd(double a, double b, double k) { return a + (b - a) * k; }
double luma(const Rgb& c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; }
double fract(double v) { return v - std::floor(v); }

double blob(P2 c, P2 at, P2 r) {
  const double dx = (c.x - at.x) / r.x, dy = (c.y - at.y) / r.y;
  return std::exp(-2 * (dx * dx + dy * dy));
}

double blob_rot(P2 c, P2 at, P2 r, double ang) {
  const P2 d = c - at;
  const P2 turned{std::cos(ang) * d.x + std::sin(ang) * d.y, -std::sin(ang) * d.x + std::cos(ang) * d.y};
  return blob(turned, {0, 0}, r);
}

// Distance to segment a-b and the position along it.
P2 seg_dist(P2 pt, P2 a, P2 b) {
  const P2 e = b - a;
  const double t = std::clamp(dot(pt - a, e) / dot(e, e), 0.0, 1.0);
  return {len(pt - a - e * t), t};
}

// The lid curves of one eye, outer corner first.
constexpr P2 kLidUp[9] = {{4.4459, 2.6640}, {4.2531, 2.7723}, {4.0184, 2.8574}, {3.6701, 2.9277}, {3.1772, 2.9641},
                          {2.7240, 2.9618}, {2.2885, 2.8865}, {1.9983, 2.7438}, {1.8564, 2.5852}};
constexpr P2 kLidLo[9] = {{4.4459, 2.6640}, {4.2531, 2.5777}, {4.0184, 2.4837}, {3.6701, 2.3602}, {3.1772, 2.2943},
                          {2.7240, 2.3158}, {2.2885, 2.3989}, {1.9983, 2.4966}, {1.8564, 2.5852}};

P2 lid(P2 c, const P2 (&curve)[9]) {
  P2 best{1e30, 0};
  for (int i = 0; i < 8; ++i) {
    const P2 d = seg_dist(c, curve[i], curve[i + 1]);
    if (d.x < best.x) best = {d.x, (i + d.y) / 8};
  }
  return best;
}

double soft_light(double a, double b) {
  const double d = a <= 0.25 ? ((16 * a - 12) * a + 4) * a : std::sqrt(a);
  return b <= 0.5 ? a - (1 - 2 * b) * a * (1 - a) : a + (2 * b - 1) * (d - a);
}

Rgb tint(const Rgb& lab, const Rgb& shade, double k) {
  if (k <= 0) return lab;
  const Rgb base = srgb_of(lab), top = srgb_of(shade);
  const Rgb lit{soft_light(base[0], top[0]), soft_light(base[1], top[1]), soft_light(base[2], top[2])};
  return lab_of(mix(base, lit, std::clamp(k, 0.0, 1.0)));
}

Rgb xyz(const graph::Vec4& v) { return {v.x, v.y, v.z}; }

class Pass {
 public:
  Pass(const FinalInputs& in, const graph::Uniforms& u) : in_(in), u_(u), w_(in.src->w), h_(in.src->h) {}

  FinalPixel run(uint32_t px, uint32_t py) {
    const P2 p{px + 0.5, py + 0.5};
    // 1. warp
    P2 o{0, 0};
    if (u_.face.y > 0.5) {
      const Px d = tap(*in_.disp, p);
      o = {d[0], d[1]};
      if (u_.occ2.x > 0.5) {
        o = o * (1 - occ_at(p).y);
        o = o * (1 - occ_at(p + o).y);
      }
    }
    const P2 q = p + o;
    // 2. samples
    Rgb c = rgb_of(tap(*in_.src, q));
    const Rgb c_src = c;
    const Rgb g = rgb_of(tap(*in_.g4, q));
    // 3. the face test
    const graph::Vec4& bb = u_.bbox;
    const bool in_face = u_.face.z > 0.5 && u_.face.w > 0.5 && bb.x <= q.x && q.x <= bb.z && bb.y <= q.y && q.y <= bb.w;
    if (u_.face.z > 0.5 && u_.face.w > 0.5) {
      const double edge =
          std::min({std::abs(q.x - bb.x), std::abs(q.x - bb.z), std::abs(q.y - bb.y), std::abs(q.y - bb.w)});
      if (edge < 1e-3) out_.unstable = true;
    }
    double skin = 0;
    if (in_face) {
      const Px uvc = tap(*in_.uvm, q);
      if (uvc[3] > 0 && uvc[3] < 1.0 / 256) out_.unstable = true;
      if (uvc[3] == 0) return done(finish(c, g, u_, true, 0));
      face(q, uvc, c, g);
      skin = skin_;
      c = srgb_of(lab_);
      double o_r = 0, o_g = 0;
      if (u_.occ2.x > 0.5) {
        const P2 m = occ_at(q);
        o_r = m.x;
        o_g = m.y;
        c = mix(c, c_src, o_r);
        skin *= 1 - o_r;
      }
      if (u_.blush2.y > 0.5) {
        const double fx = fract(uvc[0]), fy = fract(uvc[1]);
        for (double f : {fx, fy}) {
          if (f < 0.005 || f > 0.995 || std::abs(f - 0.06) < 0.005) out_.unstable = true;
        }
        const double grid = fx < 0.06 || fy < 0.06 ? 1 : 0;
        c = {feat_, skin, std::max(0.6 * grid, 0.5 * o_g)};
        c = mix(c, {1, 0, 1}, 0.85 * o_r);
      }
    }
    return done(finish(c, g, u_, in_face, skin));
  }

 private:
  FinalPixel done(const Rgb& c) {
    out_.rgb = c;
    return out_;
  }

  Px tap(const Image& img, P2 at) const { return sample(img, at.x / w_, at.y / h_); }

  P2 occ_at(P2 pt) {
    const P2 s{(pt.x - u_.occ.x) * u_.occ.z, (pt.y - u_.occ.y) * u_.occ.w};
    for (double v : {s.x, s.y}) {
      if (std::abs(v) < 1e-6 || std::abs(v - 1) < 1e-6) out_.unstable = true;
    }
    if (s.x < 0 || s.y < 0 || s.x > 1 || s.y > 1) return {0, 0};
    const Px m = sample(*in_.occm, s.x, s.y);
    return {m[0], m[1]};
  }

  // Everything between the face test and the return to sRGB; leaves lab_, skin_ and feat_.
  void face(P2 q, const Px& uvc, Rgb c, const Rgb& g) {
    const P2 cn{uvc[0], uvc[1]};
    const double x = std::abs(cn.x);
    const P2 cs{x, cn.y};
    const Px rA = tap(*in_.ra, q), fA = tap(*in_.ba, q), fB = tap(*in_.bb, q);
    const Rgb b1 = rgb_of(tap(*in_.l1, q)), b2 = rgb_of(tap(*in_.l2, q));
    const double eye_open = rA[3];
    if (u_.gaze[0].w > 0 || u_.gaze[4].w > 0) c = eye_contact(q, c, eye_open);

    // skin mask
    Rgb lab = lab_of(c);
    const double Ls = u_.skin.x, as = u_.skin.y, bs = u_.skin.z;
    const double feat = std::clamp(1.6 * fA[1] + 1.6 * fA[2] + 2.2 * fA[3] + 1.4 * fB[0], 0.0, 1.0);
    const double dl = lab[0] - Ls;
    const double dab2 = (lab[1] - as) * (lab[1] - as) + (lab[2] - bs) * (lab[2] - bs);
    const double like = std::exp(-dab2 / (2 * 0.045 * 0.045) - dl * dl / (2 * 0.22 * 0.22));
    const double dl_hi = dl <= 0 ? dl / 0.22 : dl / 0.45;
    const double like_hi = std::exp(-dab2 / (2 * 0.075 * 0.075) - 0.5 * dl_hi * dl_hi);
    const double skin = fA[0] * (1 - feat) * mixd(1, like, 0.75);
    const double fh_reach = smooth(5.0, 7.5, cn.y) * (1 - smooth(11.2, 13.4, cn.y)) * (1 - smooth(6.2, 7.8, x));
    const double reach = std::max(smooth(0, 1, uvc[2]), fh_reach);
    const double wide = std::max(skin, reach * like * (1 - feat));
    const double wide_hi = std::max(fA[0] * (1 - feat) * mixd(1, like_hi, 0.55), reach * like_hi * (1 - feat));

    // smoothing and wrinkles
    const Rgb mid = sub(b1, b2), fine = sub(c, b1);
    const Rgb lab_g = lab_of(g);
    const double Lg = lab_g[0];
    const double ml = luma(mid);
    const double red = mid[0] - 0.5 * (mid[1] + mid[2]);
    const double spot = std::clamp(smooth(0.004, 0.05, -ml) + 0.6 * smooth(0.01, 0.05, red), 0.0, 1.0);
    const double zone_spots = blob(cs, {2.6, -1.2}, {3.2, 2.2}) * u_.spots.y;
    const double kb = std::clamp(u_.smth.x + zone_spots, 0.0, 1.0) * skin;
    const double ke = u_.smth.y * skin, kp = u_.smth.z * skin;
    const graph::Vec4& w1 = u_.wrinkle1;
    double wz = 0;
    {
      const double m = std::min({seg_dist(cs, {1.75, -1.15}, {3.0, -3.1}).x, seg_dist(cs, {3.0, -3.1}, {3.55, -5.2}).x,
                                 seg_dist(cs, {2.65, -4.6}, {2.85, -7.2}).x});
      wz = std::max(wz, w1.x * (1 - smooth(0.35, 1.15, m)));
    }
    wz = std::max(wz, w1.y * blob(cs, {5.5, 2.55}, {1.55, 1.45}));
    wz = std::max(wz, w1.z * blob(cs, {3.25, 1.55}, {1.95, 0.85}));
    wz = std::max(wz, w1.w * std::max(blob(cs, {0, 6.2}, {5.8, 2.1}), blob(cs, {0, 3.85}, {1.45, 1.15})));
    wz = std::max(wz, 0.28 * std::max({w1.x, w1.y, w1.z, w1.w}));
    wz *= skin;
    const double neck = u_.wrinkle2.x * smooth(-9.6, -10.8, cn.y) * (1 - uvc[2]) * like * (uvc[3] >= 0.001 ? 1 : 0);
    wz = std::max(wz, neck);
    const double paint = u_.wrinkle2.y * fB[1] * like;
    wz = std::max(wz, paint);
    const double kw = std::clamp(wz, 0.0, 1.0);
    Rgb base = b2;
    if (kb > 0) {
      const Rgb d2 = sub(b2, g);
      const double b2_spot = std::clamp(
          smooth(0.012, 0.075, -luma(d2)) + 0.85 * smooth(0.015, 0.07, d2[0] - 0.5 * (d2[1] + d2[2])), 0.0, 1.0);
      base = mix(b2, g, 0.72 * kb * b2_spot);
    }
    const Rgb mid2 =
        scale(mid, (1 - 0.92 * ke) * (1 - 0.95 * kb * spot) * (1 - kw * mixd(0.6, 0.95, smooth(0, 0.03, -ml))));
    const Rgb fine2 =
        scale(fine, (1 - 0.85 * kp) * (1 - 0.45 * kw) * (1 - 0.9 * kb * smooth(0.008, 0.045, -luma(fine))));
    if (skin > 0 || std::max(neck, u_.wrinkle2.y * fB[1]) > 0) c = add(add(base, mid2), fine2);
    lab = lab_of(c);
    const double L2 = lab_of(b2)[0];
    double& L = lab[0];
    double& a = lab[1];
    double& b = lab[2];
    if (kw > 0) {
      const double crease = std::max({Lg - L, Lg - L2, 0.0});
      const double lift_w = kw * smooth(0.005, 0.06, crease);
      L += std::min(0.82 * crease * kw + 0.025 * lift_w, 0.92 * crease);
      a = mixd(a, lab_g[1], 0.35 * lift_w);
      b = mixd(b, lab_g[2], 0.35 * lift_w);
    }

    // tone, glow, cleanse and fix tone
    if (wide > 0) {
      const double t = u_.tone.x;
      b += 0.012 * wide * t;
      a -= 0.003 * wide * t;
      const double l = u_.tone.y;
      const double keep = l > 0 ? 1 - 0.12 * l * wide : 1 - 0.1 * l * wide;
      L = l > 0 ? L + 0.16 * wide * l * (1 - L) : L * (1 + 0.17 * l * wide);
      a *= keep;
      b *= keep;
      const double gw = u_.tone.z * wide;
      L += gw * (0.055 + 0.125 * smooth(0.40, 0.82, Lg)) * (1 - L);
      a *= 1 + 0.10 * gw;
      b *= 1 + 0.10 * gw;
      L += u_.retouch1.x * wide * 0.045 * (1 - L);
      const double fix_t = std::clamp(u_.retouch1.z + 0.3 * u_.retouch1.x, 0.0, 1.0) * wide;
      a = mixd(a, as, 0.72 * fix_t);
      b = mixd(b, bs, 0.72 * fix_t);
      L -= 0.42 * fix_t * std::clamp(Lg - Ls, -0.14, 0.14);
    }

    // finish and anti-glare on the face
    if (wide_hi > 0) {
      const double local_shine = std::max(L - std::min(L2, Lg) - 0.005, 0.0);
      const double hi_excess = std::max(L - std::max(Ls + 0.03, 0.44), 0.0);
      const double shine = local_shine + 0.65 * hi_excess;
      const double f = u_.tone.w;
      L -= f * wide_hi * (f > 0 ? 1.05 : 0.75) * shine;
      const double ag_shine = std::max(L - L2 - 0.01, 0.0) + 0.25 * std::max(L - std::max(Ls + 0.10, 0.62), 0.0);
      const double ag_ramp = smooth(std::max(Ls + 0.04, 0.52), std::max(Ls + 0.20, 0.78), L);
      L -= u_.retouch2.y * wide_hi * 0.55 * ag_shine * ag_ramp;
    }

    // dark circles
    if (u_.spots.x > 0) {
      const double ue_feat = std::clamp(1.6 * fA[1] + 1.6 * fA[2] + 1.25 * fA[3] + 1.4 * fB[0], 0.0, 1.0);
      const double ue_skin = fA[0] * (1 - ue_feat) * mixd(1, like, 0.65);
      const double ue = u_.spots.x * ue_skin *
                        std::max(blob(cs, {2.35, 1.48}, {1.25, 0.72}), blob(cs, {3.45, 1.65}, {1.65, 0.78}));
      const double dark_d = std::max(std::max(Ls, Lg) - std::min(L, L2), 0.0);
      L += 1.05 * ue * dark_d;
      a = mixd(a, as, 0.65 * ue);
      b = mixd(b, bs, 0.65 * ue);
    }

    makeup(q, cn, cs, rA, fA, fB, c, b1, L2, feat, lab);
    lab_ = lab;
    skin_ = skin;
    feat_ = feat;
  }

  void makeup(P2 q, P2 cn, P2 cs, const Px& rA, const Px& fA, const Px& fB, const Rgb& c, const Rgb& b1, double L2,
              double feat, Rgb& lab) {
    double& L = lab[0];
    double& a = lab[1];
    double& b = lab[2];
    const double x = cs.x;
    const double Ls = u_.skin.x;
    const double face_skin = fA[0] * (1 - feat);
    const double eye_open = rA[3];
    const double rr = len(q - P2{u_.iris_r.x, u_.iris_r.y}) / std::max<double>(u_.iris_r.z, 1);
    const double rl = len(q - P2{u_.iris_l.x, u_.iris_l.y}) / std::max<double>(u_.iris_l.z, 1);
    const P2 up = lid(cs, kLidUp), lo = lid(cs, kLidLo);

    if (u_.contour.x > 0) {
      const double m =
          std::max({blob_rot(cs, {5.4, -2.6}, {3.4, 1.7}, -0.35), blob_rot(cs, {4.9, -7.0}, {3.6, 1.9}, 0.55),
                    blob(cs, {6.6, 4.4}, {2.1, 3.0}), 0.45 * blob(cs, {1.0, 1.0}, {0.8, 2.3})});
      const double k = u_.contour.x * m * face_skin;
      L *= 1 - 0.15 * k;
      a += 0.003 * k;
      b += 0.006 * k;
    }
    if (u_.contour.y > 0) {
      const double m = std::max({blob(cs, {0, 5.8}, {2.5, 2.0}), 0.7 * blob(cs, {0, 1.3}, {0.8, 2.3}),
                                 blob_rot(cs, {4.8, 0.6}, {2.6, 1.2}, 0.25), 0.8 * blob(cs, {0, -8.3}, {1.5, 1.1}),
                                 0.6 * blob(cs, {0, -3.1}, {0.9, 0.5})});
      const double k = u_.contour.y * m * face_skin;
      L += k * (0.155 * (1 - L) + 0.045 * smooth(0.45, 0.8, L));
    }
    if (u_.contour.z > 0) {
      const double hi = blob_rot(cs, {4.75, 0.75}, {2.4, 1.05}, 0.22);
      const double hol = blob_rot(cs, {5.25, -2.35}, {2.8, 1.45}, -0.32);
      const double jaw = blob_rot(cs, {4.8, -6.8}, {3.2, 1.5}, 0.52);
      const double pose_w = 1 + 0.35 * std::clamp(-cn.x / 5 * u_.contour.w, -0.4, 0.6);
      const double ks = u_.contour.z * face_skin * pose_w;
      const double lift = 0.10 * hi * (1 - L);
      const double drop = 0.095 * std::max(hol, 0.85 * jaw) * std::min(1.4 * L, 1.0);
      L = std::clamp(L + std::clamp(ks * (lift - drop), -0.105, 0.105), 0.0, 1.0);
    }
    if (u_.blush.w > 0) {
      const double h = mixd(2.3, 4.2, smooth(5.0, 6.6, x));
      const double m = std::min(0.8 * blob(cs, {4.3, 0.7}, {3.4, 2.7}) + 0.35 * blob(cs, {6.0, 2.0}, {2.0, 1.8}) +
                                    0.3 * blob(cs, {0, 1.0}, {2.0, 0.9}),
                                1.0) *
                       (1 - smooth(0, h, cn.y));
      const double bw = u_.blush.w;
      const Rgb flush{mixd(u_.blush.x, 0.66, 0.6), u_.blush.y * (1.2 + 0.5 * bw * bw),
                      u_.blush.z * (1.2 + 0.5 * bw * bw)};
      const double t = 0.6 * bw + bw * bw * bw * bw;
      const double mm = m * face_skin;
      lab = tint(lab, flush, std::min(t, 1.0) * mm);
      lab = tint(lab, flush, std::max(t - 1, 0.0) * mm);
    }
    if (u_.blush2.x > 0) {
      const double kc = u_.blush2.x;
      L *= 1 - 0.14 * kc * fB[0] * fA[0] * smooth(0.01, 0.10, Ls - L);
      const double lash_m = (1 - smooth(0.02, 0.08, up.x)) * (1 - smooth(0.35, 0.75, eye_open));
      const double limbal = std::exp(-std::pow((std::min(rr, rl) - 1.02) / 0.18, 2)) * smooth(0.25, 0.75, eye_open);
      L *= 1 - 0.12 * kc * std::max(lash_m, 0.85 * limbal) * fA[0];
      if (rA[1] > 0) {
        const double on_lip = rA[1] * (1 - rA[2]) * (1 - toothy(lab));
        L *= 1 - 0.065 * kc * on_lip * smooth(0.25, 0.60, Ls);
        a *= 1 + 0.24 * kc * on_lip;
        b *= 1 + 0.24 * kc * on_lip;
      }
    }
    if (u_.liner.y > 0 || u_.liner.w > 0) {
      const P2 u0 = kLidUp[0], u8 = kLidUp[8];
      const bool above = cs.y > u0.y + (u8.y - u0.y) * std::clamp((u0.x - cs.x) / (u0.x - u8.x), 0.0, 1.0) - 0.1;
      const double st = u_.liner.x;
      if (u_.liner.y > 0) {
        double th = 0.03 + 0.05 * (1 - up.y), soft = 0.022, d = up.x;
        if (st > 2.5) {
          th *= 1.8;
          soft = 0.12;
        }
        bool tail = false;
        if (st > 0.5 && st < 2.5) {
          const P2 tip = st < 1.5 ? P2{5.3, 3.12} : P2{5.05, 2.5};
          const P2 wd = seg_dist(cs, u0, tip);
          const double wt = th * (1 - 0.85 * wd.y);
          if (wd.x - wt < d - th) {
            d = wd.x;
            th = wt;
            tail = true;
          }
        }
        double m = 1 - smooth(th - soft, th + soft, d);
        if (!above && !tail) m *= 1 - smooth(0.15, 0.5, eye_open);
        if (st > 2.5) {
          m = std::max(m, 0.45 * (1 - smooth(0.03, 0.14, lo.x)) * (1 - smooth(0.2, 0.6, eye_open)) *
                              smooth(0.9, 0.3, lo.y));
        }
        lab = tint(lab, xyz(u_.liner_c), u_.liner.y * (st > 2.5 ? 0.7 : 0.9) * m * fA[0]);
      }
      if (u_.liner.w > 0) {
        const double ls = u_.liner.z;
        const double ln = ls < 0.5 ? 0.22 : ls < 1.5 ? 0.3 : ls < 2.5 ? 0.26 : 0.36;
        const double dens = ls > 1.5 && ls < 2.5 ? 1.5 : 1;
        const double lean = ls > 0.5 && ls < 1.5 ? 1.3 : 0.8;
        const double n = 24 * dens;
        const double lk = lean * (0.5 + 0.8 * smooth(0.8, 0, up.y));
        const double hc = up.y * n + n * up.x * (0.3 * lk + 1.2 * up.x);
        const double k = std::floor(hc);
        const double h1 = fract(std::sin(12.9898 * k) * 43758.5453);
        const double h2 = fract(std::sin(78.233 * k) * 12345.678);
        const double h3 = fract(std::sin(39.425 * k) * 24634.633);
        const double len_k = ln * (0.5 + 0.5 * h1) * (0.55 + 0.45 * smooth(0.95, 0.25, up.y));
        const double r = up.x / len_k;
        const double width = 0.34 * (1 - r) + 0.06;
        const double off = std::abs(fract(hc) - 0.5 - 0.35 * (h2 - 0.5));
        const double strand = (1 - smooth(0.35 * width, width, off)) * std::pow(std::clamp(1 - r, 0.0, 1.0), 1.4) *
                              (0.55 + 0.45 * h3);
        const double fringe = 0.6 * std::exp(-std::pow(up.x / (0.3 * ln), 2));
        const double root = 1 - smooth(0.012, 0.05, up.x);
        const double at_lid = smooth(0.99, 0.75, up.y);
        double m = (above ? std::max({0.85 * root, fringe, strand}) : 0.0) * at_lid;
        if (ls > 2.5) {
          const double below = (above ? 0.0 : 1.0) * (1 - smooth(0.1, 0.35, eye_open));
          m = std::max(m, 0.5 * below * std::pow(0.5 + 0.5 * std::cos(22 * 6.2831853 * lo.y), 4) *
                              (1 - smooth(0, 0.15, lo.x)) * smooth(0.95, 0.6, lo.y));
        }
        const double opacity = u_.liner.w * std::min(1.0, 0.8 * dens) * fA[0] * (1 - smooth(0.3, 0.7, eye_open));
        // Any hair may reach here, whatever its hash: the longest is ln long.
        if (above && up.x < ln && at_lid > 0 && opacity > 0) out_.lash_strand = true;
        lab = tint(lab, xyz(u_.lash_c), opacity * m);
      }
    }
    if (u_.brows.w > 0) {
      const double sh = u_.brows2.x;
      double m = fB[0];
      if (sh > 0.5) {
        const double th = 0.42 - 0.05 * std::max(x - 3.0, 0.0);
        double vb;
        if (sh < 1.5) {
          vb = 4.5 + 0.03 * (x - 1.3) - 0.24 * std::max(x - 4.3, 0.0);
        } else if (sh < 2.5) {
          vb = 4.75 - 0.14 * (x - 3.5) * (x - 3.5);
        } else {
          vb = x <= 4.1 ? 4.35 + 0.2 * (x - 1.3) : 4.91 - 0.3 * (x - 4.1);
        }
        const double band = (1 - smooth(0.5 * th, th, std::abs(cn.y - vb))) * smooth(1.0, 1.4, x) *
                            (1 - smooth(5.3, 5.8, x));
        m = std::max(0.6 * m, band);
      }
      const double hair = smooth(0.02, 0.12, Ls - L);
      const double k = u_.brows.w * m * fA[0] * mixd(0.45, 1, hair);
      if (u_.brows2.y > 0.5) {
        lab = tint(lab, xyz(u_.brows), 0.9 * k);
      } else {
        const double kk = 0.7 * k;  // mix_lab toward (0.6 L, a, b) with the L weight 0.7
        L += (0.6 * L - L) * 0.7 * kk;
      }
    }
    if (u_.lens.w > 0) {
      for (const graph::Vec4& iris : {u_.iris_r, u_.iris_l}) {
        const double r = len(q - P2{iris.x, iris.y}) / std::max<double>(iris.z, 1);
        const double m = (1 - smooth(0.55, 1.08, r)) * smooth(0.12, 0.42, r) * smooth(0.15, 0.7, eye_open);
        lab = tint(lab, xyz(u_.lens), 0.75 * u_.lens.w * m);
      }
    }
    const double not_iris = smooth(0.78, 1.05, std::min(rr, rl));
    if (u_.spots.w > 0 && eye_open > 0) {
      const double in_iris = 1 - not_iris;
      const double k = u_.spots.w * eye_open;
      const double sclera = smooth(0.32, 0.58, L) * (1 - smooth(0.07, 0.16, std::hypot(a, b))) * not_iris;
      const double iris_pop = 0.95 * (L - L2) * in_iris;
      L = std::clamp(L + k * (0.12 * sclera * (1 - L) + iris_pop), 0.0, 1.0);
      const double s = mixd(1 + 0.22 * k * in_iris, 1 - 0.55 * k, sclera);
      a *= s;
      b *= s;
    }
    if (u_.blush2.z > 0 && eye_open > 0) {
      const double sc = smooth(0.32, 0.58, L) * (1 - smooth(0.07, 0.16, std::hypot(a, b))) * not_iris;
      const double k = u_.blush2.z * eye_open * sc;
      L += 0.18 * k * (1 - L);
      a *= 1 - 0.75 * k;
      b *= 1 - 0.75 * k;
    }
    if (u_.spots.z > 0 && rA[2] > 0) {
      const double teeth = smooth(0.45, 0.65, L) * (1 - smooth(0.05, 0.1, a));
      const double k = u_.spots.z * rA[2] * teeth;
      L += 0.07 * k * (1 - L);
      a *= 1 - 0.3 * k;
      b *= 1 - 0.65 * k;
    }
    if ((u_.lips.w > 0 || u_.lips2.x > 0) && rA[1] > 0) {
      const double on_lip = rA[1] * (1 - rA[2]) * (1 - toothy(lab));
      const double r = std::hypot(cn.x / 2.6, (cn.y + 4.27) / 1.0);
      const double grad = 0.08 + 0.92 * (1 - smooth(0.1, 1.0, r));
      lab = tint(lab, xyz(u_.lips), 0.60 * u_.lips.w * grad * on_lip);
      const double shine = u_.lips2.x;
      if (shine > 0) {
        const double spec = 0.7 * smooth(0, 0.035, luma(sub(c, b1))) + 0.8 * blob(cn, {0, -4.95}, {1.1, 0.28}) +
                            0.4 * blob(cs, {0.65, -3.7}, {0.55, 0.16});
        const double k = shine * std::clamp(spec, 0.0, 1.0) * on_lip;
        L += 0.32 * k * (1 - L);
        a *= 1 - 0.15 * k;
        b *= 1 - 0.15 * k;
      }
    }
  }

  double toothy(const Rgb& lab) const {
    return smooth(0.06, 0.12, lab[0] - u_.lips2.y) *
           (1 - smooth(0.6, 0.85, lab[1] / std::max<double>(u_.lips2.z, 0.02)));
  }

  Rgb src_at(P2 s) const { return rgb_of(tap(*in_.src, s)); }
  double open_at(P2 s) const { return tap(*in_.ra, s)[3]; }

  Rgb eye_contact(P2 q, Rgb c, double open) const {
    for (int e = 0; e < 2; ++e) {
      const graph::Vec4& iris = u_.gaze[4 * e];
      const graph::Vec4& aim = u_.gaze[4 * e + 1];
      const P2 cc{iris.x, iris.y};
      const double r = iris.z, s = iris.w;
      if (s <= 0 || len(q - cc) > 4 * r) continue;
      const P2 t{aim.x, aim.y}, ax{aim.z, aim.w}, up{ax.y, -ax.x};
      const P2 dq = q - t;
      const double ai = 1 - smooth(0.93, 1.03, len(dq) / r);
      Rgb ic = xyz(u_.gaze[4 * e + 2]);
      if (ai > 0) {
        const P2 s1 = cc + dq;
        const P2 s2 = cc + ax * dot(dq, ax) - up * dot(dq, up);
        const P2 s3 = cc + ax * dot(dq, ax) + up * (0.35 * dot(dq, up));
        const double v1 = smooth(0.75, 0.98, open_at(s1)), v2 = smooth(0.75, 0.98, open_at(s2)),
                     v3 = smooth(0.75, 0.98, open_at(s3));
        const Rgb fill = add(scale(src_at(s3), v3), scale(ic, 1 - v3));
        ic = add(scale(src_at(s1), v1), scale(add(scale(src_at(s2), v2), scale(fill, 1 - v2)), 1 - v1));
      }
      const P2 d0 = q - cc;
      const double x0 = dot(d0, ax), y0 = dot(d0, up);
      const double in_old = 1 - smooth(1.05, 1.25, len(d0) / r);
      Rgb bg = c;
      if (in_old > 0) {
        const double hx = std::sqrt(std::max(1.35 * 1.35 * r * r - y0 * y0, 0.0)) + 0.1 * r;
        const P2 sl = cc - ax * hx + up * y0, sr = cc + ax * hx + up * y0;
        const double vl = smooth(0.55, 0.9, open_at(sl)), vr = smooth(0.55, 0.9, open_at(sr));
        const Rgb mw = xyz(u_.gaze[4 * e + 3]);
        const Rgb wl = add(scale(src_at(sl), vl), scale(mw, 1 - vl));
        const Rgb wr = add(scale(src_at(sr), vr), scale(mw, 1 - vr));
        const double k = std::clamp(smooth(-0.6 * r, 0.6 * r, x0) + 0.5 * (vr - vl), 0.0, 1.0);
        bg = mix(c, mix(wl, wr, k), in_old);
      }
      const double on = std::min(1.0, 4 * s);
      c = mix(c, bg, smooth(0.05, 0.4, open) * on);
      c = mix(c, ic, ai * smooth(0.35, 0.85, open) * on);
    }
    return c;
  }

  const FinalInputs& in_;
  const graph::Uniforms& u_;
  uint32_t w_, h_;
  FinalPixel out_;
  Rgb lab_{};
  double skin_ = 0, feat_ = 0;
};

}  // namespace

FinalPixel final_pixel(const FinalInputs& in, const graph::Uniforms& u, uint32_t x, uint32_t y) {
  return Pass(in, u).run(x, y);
}

FinalComparison compare_final(const std::vector<uint8_t>& out, const std::vector<uint8_t>& before,
                              const FinalInputs& in, const graph::Uniforms& u, uint32_t w, uint32_t h) {
  FinalComparison c;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const std::size_t i = (std::size_t(y) * w + x) * 4;
      for (int k = 0; k < 3; ++k) {
        if (std::abs(int(out[i + k]) - int(before[i + k])) > 2) {
          ++c.changed;
          break;
        }
      }
      const FinalPixel want = final_pixel(in, u, x, y);
      if (want.unstable || want.lash_strand) {
        ++c.skipped;
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        const double err = std::abs(out[i + k] - want.rgb[k] * 255);
        if (err > c.worst) {
          c.worst = err;
          c.where = std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(k) + ": drawn " +
                    std::to_string(out[i + k]) + ", reference " + std::to_string(want.rgb[k] * 255);
        }
      }
    }
  }
  return c;
}

}  // namespace vz::test_graph::reference
