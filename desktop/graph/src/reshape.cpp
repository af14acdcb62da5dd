#include "vz/graph/reshape.h"

#include <algorithm>
#include <cmath>

namespace vz::graph {
namespace {

float sq(float v) { return v * v; }
float S(float t) { return smooth01(t); }

// The falloffs take the horizontal coordinate already chosen by the caller: |X| for shapes that sit
// on both sides of the face, X for shapes centred on the midline.
float E(float x, float x0, float rx, float y, float y0, float ry) {
  return 1.0f - S((std::sqrt(sq((x - x0) / rx) + sq((y - y0) / ry)) - 0.45f) / 0.55f);
}
float B(float x, float x0, float rx, float y, float y0, float ry) {
  const float v = std::max(1.0f - (sq((x - x0) / rx) + sq((y - y0) / ry)), 0.0f);
  return v * v * v;
}
float G(float x, float x0, float rx, float y, float y0, float ry) {
  return std::exp(-1.5f * (sq((x - x0) / rx) + sq((y - y0) / ry)));
}

Vec2 point_offset(const FaceParams& v, float X, float Y, float L, Vec2 c, bool head, bool axis) {
  const float aX = std::abs(X);
  const float sX = X < 0.0f ? -1.0f : 1.0f;
  const float W = 1.0f - S((L - 1.0f) / 0.45f);
  const float R = 1.0f - S((L - 1.18f) / 0.67f);
  const float Q = 1.0f - S((L - 0.86f) / 0.135f);
  float dx = 0, dy = 0;
  auto on = [&](std::size_t slot) { return v[slot] != 0.0f; };

  if (head) {
    dx += 0.08f * v[kHeadSize] * (X - c.x) * R;
    dy += 0.08f * v[kHeadSize] * (Y - c.y) * R;
    dy += 0.07f * v[kHeadLength] * (Y - c.y) * R;
    dx += 0.07f * v[kHeadWidth] * (X - c.x) * R;
    dx += -0.05f * v[kHeadShape] * X * S((1.0f - Y) / 8.0f) * R;
    dy += -0.3f * v[kHeadShape] * S((-4.0f - Y) / 5.4f) * R;
  }
  if (on(kSizeAmount)) {
    dx += 0.1f * v[kSizeAmount] * (X - c.x) * W;
    dy += 0.1f * v[kSizeAmount] * (Y - c.y) * W;
  }
  if (on(kWidthAmount)) {
    dx += 0.08f * v[kWidthAmount] * X * sq(aX / 7.7f) * S((Y + 9.5f) / 6.5f) * (1.0f - S((Y - 1.5f) / 6.0f)) * W;
  }
  if (on(kContourAmount)) {
    const float K = S((-0.5f - Y) / 4.5f) * (1.0f - S((-8.6f - Y) / 1.2f));
    dx += -0.1f * v[kContourAmount] * X * sq(aX / 6.5f) * K * W;
    dy += 0.05f * v[kContourAmount] * aX * K * W;
  }
  if (on(kCheekbonesWidth)) dx += 0.5f * v[kCheekbonesWidth] * sX * B(aX, 6.2f, 2.6f, Y, 0.4f, 2.4f) * W;
  if (on(kCheekbonesHeight)) dy += 0.45f * v[kCheekbonesHeight] * B(aX, 6.2f, 2.6f, Y, 0.4f, 2.4f) * W;
  if (on(kPlumpAmount)) {
    dx += v[kPlumpAmount] * sX * (0.25f * B(aX, 6.9f, 2.2f, Y, 4.5f, 2.2f) + 0.3f * B(aX, 5.3f, 2.4f, Y, -3.6f, 2.2f)) *
          W;
  }
  if (on(kPlumpLift)) {
    dy += 0.35f * v[kPlumpLift] * (0.3f + 0.7f * std::min(aX / 6.0f, 1.0f)) * S((-1.0f - Y) / 5.0f) * W;
  }
  if (on(kJawWidth)) dx += 0.75f * v[kJawWidth] * sX * B(aX, 5.9f, 3.0f, Y, -6.2f, 3.0f) * W;
  if (on(kJawAngle)) {
    const float b1 = B(aX, 5.9f, 1.9f, Y, -6.2f, 1.9f);
    dx += v[kJawAngle] * sX * (0.3263878f * b1 - 0.18f * B(aX, 5.4f, 1.8f, Y, -3.7f, 1.6f)) * W;
    dy += -0.3097918f * v[kJawAngle] * b1 * W;
  }
  if (on(kJawLower)) {
    dx += 0.1f * v[kJawLower] * X * S((aX - 1.2f) / 4.3f) * S((-0.8f - Y) / 5.0f) * (1.0f - S((-8.2f - Y) / 2.3f)) * W;
  }
  if (on(kChinWidth)) dx += 0.2f * v[kChinWidth] * X * E(X, 0, 4.2f, Y, -8.4f, 3.0f) * W;
  if (on(kChinLength)) dy += -0.9f * v[kChinLength] * B(X, 0, 3.8f, Y, -9.0f, 3.6f) * W;
  if (on(kChinShape)) {
    const float e = E(X, 0, 3.6f, Y, -8.8f, 2.4f);
    dx += -0.1f * v[kChinShape] * X * e * W;
    dy += -0.4f * v[kChinShape] * std::max(1.0f - 2.0f * sq(aX / 2.5f), -1.0f) * e * W;
  }
  if (on(kDoublechinAmount) && L > 1.0f && Y < -5.0f) {
    dy += 0.7f * v[kDoublechinAmount] * S((-5.0f - Y) / 3.0f) * S((L - 1.0f) / 0.18f) * (1.0f - S((L - 1.18f) / 0.42f));
  }
  if (on(kNeckWidth) && L > 1.0f && Y < -8.0f) {
    dx += 0.12f * v[kNeckWidth] * X * S((-8.0f - Y) / 3.0f) * (1.0f - S((L - 1.45f) / 0.4f));
  }
  if (on(kForeheadLength)) {
    dy += 0.8f * v[kForeheadLength] * S((Y - 3.5f) / 4.8f) * (1.0f - S((L - 1.0f) / 0.55f));
  }
  if (on(kMouthWidth)) dx += 0.12f * v[kMouthWidth] * X * E(X, 0, 4.0f, Y, -4.27f, 2.2f);
  if (on(kMouthHeight)) dy += 0.45f * v[kMouthHeight] * B(X, 0, 3.6f, Y, -4.27f, 2.2f);
  if (on(kMouthFullness)) dy += 0.25f * v[kMouthFullness] * (Y + 4.27f) * E(X, 0, 3.4f, Y, -4.27f, 2.0f);
  if (on(kMouthShape)) {
    const float e = E(aX, 2.46f, 1.4f, Y, -4.34f, 1.2f);
    dx += 0.1f * v[kMouthShape] * sX * e;
    dy += 0.35f * v[kMouthShape] * e;
  }
  if (on(kMouthUpper)) {
    dy += 0.3f * v[kMouthUpper] * std::max(Y + 4.27f, 0.0f) * E(X, 0, 3.4f, Y, -4.27f, 2.0f);
  }
  if (on(kMouthLower)) {
    dy += 0.3f * v[kMouthLower] * std::min(Y + 4.27f, 0.0f) * E(X, 0, 3.4f, Y, -4.27f, 2.0f);
  }
  if (on(kMouthCorners)) dy += 0.35f * v[kMouthCorners] * B(aX, 2.46f, 1.6f, Y, -4.34f, 1.0f);
  if (on(kMouthPhiltrum)) dy += -0.28f * v[kMouthPhiltrum] * E(X, 0, 4.8f, Y, -4.3f, 2.4f);
  if (on(kMouthSize)) {
    const float e = E(X, 0, 3.4f, Y, -4.27f, 2.0f);
    dx += 0.16f * v[kMouthSize] * X * e;
    dy += 0.16f * v[kMouthSize] * (Y + 4.27f) * e;
  }
  if (on(kMouthBow)) dy += 0.4f * v[kMouthBow] * S((aX - 0.1f) / 0.4f) * B(aX, 0.75f, 0.9f, Y, -3.3f, 0.6f);
  if (on(kBrowsHeight)) dy += 0.45f * v[kBrowsHeight] * B(aX, 3.4f, 2.7f, Y, 4.6f, 1.25f);
  if (on(kBrowsThickness)) {
    dy += 0.45f * v[kBrowsThickness] * (Y - (4.65f - 0.09f * sq(aX - 3.0f))) * E(aX, 3.4f, 2.6f, Y, 4.6f, 1.0f);
  }
  if (on(kBrowsLift)) dy += 0.45f * v[kBrowsLift] * E(X, 0, 7.0f, Y, 4.6f, 1.3f);
  if (on(kBrowsAngle)) dy += 0.12f * v[kBrowsAngle] * (aX - 2.0f) * E(aX, 3.5f, 3.7f, Y, 4.6f, 1.3f);
  if (on(kBrowsInner)) {
    dx += -0.4f * v[kBrowsInner] * sX * S((3.4f - aX) / 1.6f) * S((aX - 0.2f) / 0.9f) *
          (1.0f - S((std::abs(Y - 4.6f) - 0.5f) / 0.7f));
  }
  if (on(kBrowsOuter)) {
    const float Z = S((aX - 3.6f) / 1.6f) * (1.0f - S(aX - 6.4f)) * (1.0f - S((std::abs(Y - 4.15f) - 0.5f) / 0.7f));
    dx += 0.4f * v[kBrowsOuter] * sX * Z;
    dy += -0.14f * v[kBrowsOuter] * Z;
  }
  if (on(kBrowsSpacing)) {
    dx += 0.3f * v[kBrowsSpacing] * sX * S((aX - 0.2f) / 0.9f) * E(aX, 3.5f, 3.7f, Y, 4.6f, 1.3f);
  }
  if (on(kNoseSize)) {
    const float e = E(X, 0, 2.8f, Y, -0.3f, 3.8f);
    dx += 0.25f * v[kNoseSize] * X * e;
    dy += 0.25f * v[kNoseSize] * (Y + 0.3f) * e;
  }
  if (on(kNoseWidth)) dx += 0.4f * v[kNoseWidth] * X * E(X, 0, 3.0f, Y, -1.1f, 1.8f);
  if (on(kNoseLength)) dy += -0.4f * v[kNoseLength] * E(X, 0, 2.0f, Y, -1.5f, 1.5f);
  if (on(kNoseNostrils)) {
    const float e = E(aX, 1.3f, 1.3f, Y, -1.35f, 0.9f);
    dx += 0.35f * v[kNoseNostrils] * sX * (aX - 0.9f) * S((aX - 0.3f) / 0.6f) * e;
    dy += 0.05f * v[kNoseNostrils] * e;
  }
  if (on(kNoseTip)) dy += 0.45f * v[kNoseTip] * E(X, 0, 1.3f, Y, -1.3f, 1.1f);
  if (on(kNoseBridge)) dx += 0.3f * v[kNoseBridge] * X * E(X, 0, 1.6f, Y, 1.9f, 2.0f);
  if (on(kNoseRoot)) dx += 0.6f * v[kNoseRoot] * X * E(X, 0, 1.2f, Y, 2.9f, 1.0f);
  if (axis && Q != 0.0f) {
    const float va = v[kBalanceAxis];
    const float g_temple = G(aX, 3.16f, 1.75f, Y, 2.63f, 0.95f);
    const float g_cheek = G(aX, 4.2f, 1.9f, Y, -2.0f, 2.0f);
    dx += Q * va * sX *
          (0.1f * G(aX, 2.4f, 1.3f, Y, -4.34f, 0.9f) - 0.18f * S((aX - 1.2f) / 1.8f) * g_cheek +
           0.14f * std::clamp((aX - 3.16f) / 1.3f, -1.0f, 1.0f) * g_temple -
           0.12f * S((aX - 0.1f) / 0.7f) * G(aX, 0.75f, 1.15f, Y, 1.7f, 1.8f));
    const float g_mouth = G(X, 0, 3.1f, Y, -4.27f, 1.6f);
    dy += Q * va *
          (-0.1f * g_mouth - 0.22f * std::clamp(Y + 4.27f, -1.0f, 1.0f) * g_mouth + 0.09f * g_cheek -
           0.1f * G(X, 0, 1.4f, Y, -1.2f, 1.1f) + 0.07f * (aX - 3.16f) * g_temple - 0.13f * (Y - 2.63f) * g_temple -
           (0.2f + 0.16f * (1.0f - std::min(sq((aX - 3.35f) / 1.7f), 1.0f))) * G(aX, 3.4f, 2.5f, Y, 4.6f, 1.05f));
  }
  return {dx, dy};
}

bool any_eye_value(const FaceParams& v) {
  for (std::size_t slot : {kEyesSize, kEyesShape, kEyesCorners, kEyesLength, kEyesWidth, kEyesDistance, kEyesTilt,
                           kEyesPosition, kEyesInner, kEyesUnder, kEyesOuter, kEyesTail}) {
    if (v[slot] != 0.0f) return true;
  }
  return false;
}

template <std::size_t N>
Vec2 ring_mean_of(const GraphOffsets& extra, const std::array<uint16_t, N>& ring) {
  float sx = 0, sy = 0;
  for (uint16_t i : ring) {
    sx += extra[i].x;
    sy += extra[i].y;
  }
  const float inv = N == 16 ? 0.0625f : 0.05f;
  return {sx * inv, sy * inv};
}

}  // namespace

void canonical_reshape_offsets(const CanonicalFace& face, const FaceParams& params, GraphOffsets& out) {
  const bool head = params[kHeadSize] != 0.0f || params[kHeadLength] != 0.0f || params[kHeadWidth] != 0.0f ||
                    params[kHeadShape] != 0.0f;
  const bool axis = params[kBalanceAxis] != 0.0f;
  for (std::size_t i = 0; i < kGraphPointCount; ++i) {
    out[i] = point_offset(params, face.points[i].x, face.points[i].y, face.levels[i], face.centre, head, axis);
  }
}

Vec2 eye_offset(const FaceParams& v, const EyeFrame& eye, Vec2 p) {
  const float h = eye.half_width;
  if (!(h > 0.0f)) return {0, 0};
  const float qx = p.x - eye.centre.x, qy = p.y - eye.centre.y;
  const Vec2 w = eye.axis, n = eye.normal;
  const float s = (qx * w.x + qy * w.y) / h;
  const float t = (qx * n.x + qy * n.y) / h;
  const float F = 1.0f - S((std::sqrt(s * s + sq(1.5f * t)) - 0.85f) / 1.05f);
  const float O = std::max(1.0f - s * s, 0.0f);
  const float k = s > 0.0f ? 1.0f : 0.4f;
  const float along = h * F *
                      (0.2f * v[kEyesOuter] * std::max(s, 0.0f) + 0.2f * v[kEyesInner] * std::min(s, 0.0f) +
                       0.12f * v[kEyesTilt] * t + 0.16f * v[kEyesDistance] + 0.16f * v[kEyesLength] * s * k);
  const float across = h * F *
                       (-0.14f * v[kEyesTail] * S((s - 0.1f) / 0.9f) + 0.3f * v[kEyesUnder] * O * std::max(t, 0.0f) -
                        0.18f * v[kEyesPosition] - 0.12f * v[kEyesTilt] * s + 0.28f * v[kEyesWidth] * t -
                        0.16f * v[kEyesCorners] * s + 0.3f * v[kEyesShape] * O * t);
  const float grow = 0.2f * v[kEyesSize] * F;
  return {along * w.x + across * n.x + qx * grow, along * w.y + across * n.y + qy * grow};
}

void reshape_offsets(const CanonicalFace& face, const FaceFit& fit, const FaceParams& params, float fade,
                     GraphOffsets& out) {
  canonical_reshape_offsets(face, params, out);
  for (Vec2& o : out) o = {fit.a * o.x + fit.b * o.y, fit.d * o.x + fit.e * o.y};

  if (any_eye_value(params)) {
    // The fit's points 0-477 are the landmarks.
    Landmarks lm;
    std::copy_n(fit.points.begin(), kLandmarkCount, lm.begin());
    const EyeFrame eye_a = eye_frame(lm, kEyeRingA, 33, 133);
    const EyeFrame eye_b = eye_frame(lm, kEyeRingB, 263, 362);
    for (std::size_t i = 0; i <= kInnerLipMean; ++i) {
      const Vec2 ea = eye_offset(params, eye_a, fit.points[i]);
      const Vec2 eb = eye_offset(params, eye_b, fit.points[i]);
      out[i].x += ea.x + eb.x;
      out[i].y += ea.y + eb.y;
    }
  }

  const float det = fit.a * fit.e - fit.b * fit.d;
  const float M = 1.0f - S((fit.yaw - 0.08f) / 0.22f);
  const float k_sym = 0.5f * params[kSymmetryAmount] * M;
  const float k_bal = 0.55f * std::max(params[kBalanceSymmetry], 0.0f) * M;
  // A face of no size has no canonical position to mirror.
  if (det != 0.0f && (k_sym > 0.0f || (M > 0.0f && k_bal > 0.0f))) {
    std::array<Vec2, kMeshPointCount> P;
    for (std::size_t i = 0; i < kMeshPointCount; ++i) {
      const float px = fit.points[i].x - fit.c, py = fit.points[i].y - fit.f;
      P[i] = {(fit.e * px - fit.b * py) / det, (-fit.d * px + fit.a * py) / det};
    }
    auto H = [&](std::size_t i) {
      const Vec2 a = P[i], b = P[face.mirror[i]];
      return Vec2{(a.x - b.x) / 2.0f, (a.y + b.y) / 2.0f};
    };
    GraphOffsets extra;
    auto add_means = [&] {
      const Vec2 ma = ring_mean_of(extra, kEyeRingA);
      const Vec2 mb = ring_mean_of(extra, kEyeRingB);
      const Vec2 ml = ring_mean_of(extra, kInnerLipRing);
      out[kEyeAMean].x += ma.x;
      out[kEyeAMean].y += ma.y;
      out[kEyeBMean].x += mb.x;
      out[kEyeBMean].y += mb.y;
      out[kInnerLipMean].x += ml.x;
      out[kInnerLipMean].y += ml.y;
    };
    if (k_sym > 0.0f) {
      for (std::size_t i = 0; i < kMeshPointCount; ++i) {
        const Vec2 h = H(i);
        const float tx = fit.a * h.x + fit.b * h.y + fit.c, ty = fit.d * h.x + fit.e * h.y + fit.f;
        extra[i] = {k_sym * (tx - fit.points[i].x), k_sym * (ty - fit.points[i].y)};
      }
      for (std::size_t i = 0; i < kMeshPointCount; ++i) {
        out[i].x += extra[i].x;
        out[i].y += extra[i].y;
      }
      add_means();
      for (std::size_t m = 0; m < kFaceOval.size(); ++m) {
        out[kRing1 + m].x += 0.648f * extra[kFaceOval[m]].x;
        out[kRing1 + m].y += 0.648f * extra[kFaceOval[m]].y;
      }
    }
    if (M > 0.0f && k_bal > 0.0f) {
      for (std::size_t i = 0; i < kMeshPointCount; ++i) {
        const float q = 1.0f - S((face.levels[i] - 0.86f) / 0.135f);
        if (!(q > 0.0f)) {
          extra[i] = {0, 0};
          continue;
        }
        const Vec2 h = H(i);
        const float cx = k_bal * q * (h.x - P[i].x), cy = k_bal * q * (h.y - P[i].y);
        extra[i] = {fit.a * cx + fit.b * cy, fit.d * cx + fit.e * cy};
      }
      for (std::size_t i = 0; i < kMeshPointCount; ++i) {
        out[i].x += extra[i].x;
        out[i].y += extra[i].y;
      }
      add_means();
    }
  }

  const float r = 1.6f * fit.scale;
  for (Vec2& o : out) {
    const float len = std::sqrt(o.x * o.x + o.y * o.y);
    const float k = len > r ? fade * r / len : fade;
    o = {o.x * k, o.y * k};
  }
  for (std::size_t i = kRing3; i < kGraphPointCount; ++i) out[i] = {0, 0};
}

GraphOffsets reshape_offsets(const CanonicalFace& face, const FaceFit& fit, const FaceParams& params, float fade) {
  GraphOffsets out;
  reshape_offsets(face, fit, params, fade, out);
  return out;
}

}  // namespace vz::graph
