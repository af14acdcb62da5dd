#include "cpu/final_sample.h"

#include <vector>

#include "vz/graph/face.h"
#include "vz/graph/gpu.h"

namespace vz::graph::cpu {
namespace {

double to_lin(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
float sstep(float e0, float e1, float v) {
  const float t = std::clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

}  // namespace

const float* lin_of_byte() {
  static const std::vector<float> table = [] {
    std::vector<float> t(256);
    for (int i = 0; i < 256; ++i) t[i] = float(to_lin(i / 255.0));
    return t;
  }();
  return table.data();
}

const std::array<LidCurve, 2>& lid_curves() {
  static const std::array<LidCurve, 2> curves = [] {
    const CanonicalFace& face = canonical_face();
    std::array<LidCurve, 2> out{};
    const std::array<const std::array<uint16_t, 9>*, 2> lids = {&kLidUpPoints, &kLidLoPoints};
    for (int l = 0; l < 2; ++l) {
      for (int i = 0; i < 9; ++i) {
        const Vec2 p = face.points[std::min<uint16_t>((*lids[l])[i], kMeshPointCount - 1)];
        out[l][i] = {float(std::round(double(p.x) * 1e4) / 1e4), float(std::round(double(p.y) * 1e4) / 1e4)};
      }
    }
    return out;
  }();
  return curves;
}

void eye_contact(const Frame& src, const Image* ra, const Uniforms& u, float qx, float qy, float open, float c[3]) {
  const float iw = u.size.z, ih = u.size.w;
  auto src_at = [&](float x, float y) { return src.tap(x * iw, y * ih); };
  auto open_at = [&](float x, float y) { return tap(ra, x * iw, y * ih).a; };
  auto mix3 = [](float* a, const float* b, float k) {
    for (int i = 0; i < 3; ++i) a[i] += (b[i] - a[i]) * k;
  };
  for (int e = 0; e < 2; ++e) {
    const Vec4& g0 = u.gaze[4 * e];
    const float ccx = g0.x, ccy = g0.y, r = g0.z, s = g0.w;
    if (s <= 0.0f || std::hypot(qx - ccx, qy - ccy) > 4.0f * r) continue;
    const Vec4& aim = u.gaze[4 * e + 1];
    const float ax = aim.z, ay = aim.w, upx = ay, upy = -ax;

    const float dqx = qx - aim.x, dqy = qy - aim.y;
    const float ai = 1.0f - sstep(0.93f, 1.03f, std::hypot(dqx, dqy) / r);
    float ic[3] = {u.gaze[4 * e + 2].x, u.gaze[4 * e + 2].y, u.gaze[4 * e + 2].z};
    if (ai > 0.0f) {
      const float along = dqx * ax + dqy * ay, across = dqx * upx + dqy * upy;
      const float s1x = ccx + dqx, s1y = ccy + dqy;
      const float s2x = ccx + ax * along - upx * across, s2y = ccy + ay * along - upy * across;
      const float s3x = ccx + ax * along + upx * 0.35f * across, s3y = ccy + ay * along + upy * 0.35f * across;
      const float vis1 = sstep(0.75f, 0.98f, open_at(s1x, s1y));
      const float vis2 = sstep(0.75f, 0.98f, open_at(s2x, s2y));
      const float vis3 = sstep(0.75f, 0.98f, open_at(s3x, s3y));
      const Rgba t1 = src_at(s1x, s1y), t2 = src_at(s2x, s2y), t3 = src_at(s3x, s3y);
      const float c1[3] = {t1.r, t1.g, t1.b}, c2[3] = {t2.r, t2.g, t2.b}, c3[3] = {t3.r, t3.g, t3.b};
      for (int i = 0; i < 3; ++i) {
        const float fill = vis3 * c3[i] + (1.0f - vis3) * ic[i];
        ic[i] = vis1 * c1[i] + (1.0f - vis1) * (vis2 * c2[i] + (1.0f - vis2) * fill);
      }
    }

    const float d0x = qx - ccx, d0y = qy - ccy;
    const float x0 = d0x * ax + d0y * ay, y0 = d0x * upx + d0y * upy;
    const float in_old = 1.0f - sstep(1.05f, 1.25f, std::hypot(d0x, d0y) / r);
    float bg[3] = {c[0], c[1], c[2]};
    if (in_old > 0.0f) {
      const float hx = std::sqrt(std::max(1.35f * 1.35f * r * r - y0 * y0, 0.0f)) + 0.1f * r;
      const float slx = ccx - ax * hx + upx * y0, sly = ccy - ay * hx + upy * y0;
      const float srx = ccx + ax * hx + upx * y0, sry = ccy + ay * hx + upy * y0;
      const float vl = sstep(0.55f, 0.9f, open_at(slx, sly));
      const float vr = sstep(0.55f, 0.9f, open_at(srx, sry));
      const Vec4& mw = u.gaze[4 * e + 3];
      const Rgba tl = src_at(slx, sly), tr = src_at(srx, sry);
      const float cl[3] = {tl.r, tl.g, tl.b}, cr[3] = {tr.r, tr.g, tr.b}, white[3] = {mw.x, mw.y, mw.z};
      const float k = std::clamp(sstep(-0.6f * r, 0.6f * r, x0) + 0.5f * (vr - vl), 0.0f, 1.0f);
      for (int i = 0; i < 3; ++i) {
        const float wl = vl * cl[i] + (1.0f - vl) * white[i];
        const float wr = vr * cr[i] + (1.0f - vr) * white[i];
        bg[i] = c[i] + ((wl + (wr - wl) * k) - c[i]) * in_old;
      }
    }

    const float on = std::min(1.0f, 4.0f * s);
    mix3(c, bg, sstep(0.05f, 0.4f, open) * on);
    mix3(c, ic, ai * sstep(0.35f, 0.85f, open) * on);
  }
}

}  // namespace vz::graph::cpu
