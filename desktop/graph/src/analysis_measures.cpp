// The measures of one analysed still: landmark sets, pose and view, anchor, hairline, thirds,
// widths and colour samples.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "vz/core/canonical_face_data.h"
#include "vz/graph/analysis.h"
#include "vz/graph/anchors.h"
#include "vz/graph/reshape.h"

namespace vz::graph {
namespace {

constexpr float kDeg = 57.29578f;

float dist(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// True when x rounds to a value inside the int range (false for NaN and infinities).
bool rounds_into_int(float x) {
  return std::isfinite(x) && std::round(x) >= -2147483648.0f && std::round(x) < 2147483648.0f;
}

constexpr std::array<uint16_t, 40> kPosePoints = {10,  151, 9,   67,  297, 109, 338, 54,  284, 21,  251, 168, 6,   197,
                                                  195, 234, 454, 127, 356, 93,  323, 132, 361, 116, 345, 123, 352, 117,
                                                  346, 50,  280, 172, 397, 136, 365, 150, 379, 148, 377, 152};
constexpr std::array<uint16_t, 53> kAnchorPoints = {33,  133, 159, 145, 158, 153, 263, 362, 386, 374, 385, 380, 46,  52,
                                                    65,  55,  70,  105, 107, 276, 282, 295, 285, 300, 334, 336, 168, 6,
                                                    197, 5,   4,   1,   2,   48,  278, 102, 331, 129, 358, 98,  327, 0,
                                                    37,  267, 13,  14,  17,  61,  291, 40,  270, 91,  321};

void fit_pose(const Landmarks& o, HeadPose& pose) {
  std::array<std::array<double, 4>, 4> m{};
  std::array<double, 4> rx{}, ry{};
  for (uint16_t i : kPosePoints) {
    const std::array<double, 4> row = {core::kCanonicalPoints[i][0], core::kCanonicalPoints[i][1],
                                       core::kCanonicalPoints[i][2], 1.0};
    for (std::size_t r = 0; r < 4; ++r) {
      for (std::size_t k = 0; k < 4; ++k) m[r][k] += row[r] * row[k];
      rx[r] += row[r] * static_cast<double>(o[i].x);
      ry[r] += row[r] * static_cast<double>(o[i].y);
    }
  }
  const auto a = solve4(m, rx);
  const auto b = solve4(m, ry);
  pose.ax = a[0];
  pose.ay = a[1];
  pose.az = a[2];
  pose.a0 = a[3];
  pose.bx = b[0];
  pose.by = b[1];
  pose.bz = b[2];
  pose.b0 = b[3];
}

// Canonical (X, Y) of landmark i through the inverse of a fit.
Vec2 unfit(const FaceFit& fit, Vec2 q) {
  const float det = fit.a * fit.e - fit.b * fit.d;
  return {(fit.e * (q.x - fit.c) - fit.b * (q.y - fit.f)) / det, (fit.a * (q.y - fit.f) - fit.d * (q.x - fit.c)) / det};
}

void symmetrise(const CanonicalFace& face, const std::array<Vec2, kMeshPointCount>& q,
                std::array<Vec2, kMeshPointCount>& s) {
  for (std::size_t i = 0; i < kMeshPointCount; ++i) {
    const Vec2 o = q[face.mirror[i]];
    s[i] = {(q[i].x - o.x) / 2.0f, (q[i].y + o.y) / 2.0f};
  }
}

float anchor_sum(const std::array<Vec2, kMeshPointCount>& s, const std::array<Vec2, kMeshPointCount>& shape) {
  float sum = 0;
  for (uint16_t i : kAnchorPoints) {
    const float dx = s[i].x - shape[i].x, dy = s[i].y - shape[i].y;
    sum += dx * dx + dy * dy;
  }
  return sum;
}

// Where the line a->b meets the line c->d, as a + t (b - a) with t in 0.1..0.9; the midpoint of
// b and c when the lines are parallel.
Vec2 apex(Vec2 a, Vec2 b, Vec2 c, Vec2 d) {
  const float rx = b.x - a.x, ry = b.y - a.y, sx = d.x - c.x, sy = d.y - c.y;
  const float cross = rx * sy - ry * sx;
  if (!(std::fabs(cross) >= 0.0001f)) return midpoint(b, c);
  const float t = aclamp(((c.x - a.x) * sy - (c.y - a.y) * sx) / cross, 0.1f, 0.9f);
  return {a.x + t * rx, a.y + t * ry};
}

}  // namespace

int32_t round_saturated(float x) {
  if (std::isnan(x)) return 0;
  const float r = std::round(x);
  if (r >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (r < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

int32_t look_number(const LookParams& look, std::string_view key) {
  const JsonValue* v = look.find(key);
  if (v == nullptr || !v->is_number()) return 0;
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                          : static_cast<int32_t>(u);
  }
  if (v->is_number_integer()) {
    const auto n = v->get<int64_t>();
    if (n > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (n < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(n);
  }
  const double d = v->get<double>();
  if (std::isnan(d)) return 0;
  const double r = std::round(d);
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

int32_t look_count(const LookParams& look, std::string_view key) {
  const int32_t n = look_number(look, key);
  return n < 0 ? 0 : n;
}

float contrast_target(float Lm) { return aclamp(13.0f + 21.428572f * aclamp(Lm - 0.36f, 0.0f, 0.42f), 13.0f, 22.0f); }

Vec3 sample_skin(std::span<const uint8_t> picture, uint32_t width, uint32_t height, Vec2 centre, float radius) {
  if (width == 0 || height == 0 || picture.empty()) return kNoPixelColour;
  if (!rounds_into_int(centre.x) || !rounds_into_int(centre.y)) return kNoPixelColour;
  // A radius beyond the picture's diagonal reaches no further pixels than the diagonal does.
  const float limit = 2.0f * (static_cast<float>(width) + static_cast<float>(height));
  const auto rr = static_cast<int64_t>(amin(amax(radius, 1.0f), limit));
  const int64_t step = rr / 3 > 1 ? rr / 3 : 1;
  const auto cx = static_cast<int64_t>(std::round(centre.x));
  const auto cy = static_cast<int64_t>(std::round(centre.y));
  const auto w = static_cast<int64_t>(width), h = static_cast<int64_t>(height);
  const auto size = static_cast<int64_t>(picture.size());
  double sr = 0, sg = 0, sb = 0;
  int64_t count = 0;
  for (int64_t dy = -rr; dy <= rr; dy += step) {
    for (int64_t dx = -rr; dx <= rr; dx += step) {
      if (dx * dx + dy * dy > rr * rr) continue;
      const int64_t x = cx + dx, y = cy + dy;
      if (x < 0 || x >= w || y < 0 || y >= h) continue;
      const int64_t offset = 4 * (y * w + x);
      if (offset + 2 >= size) continue;
      sr += to_lin(static_cast<float>(picture[static_cast<std::size_t>(offset)]) / 255.0f);
      sg += to_lin(static_cast<float>(picture[static_cast<std::size_t>(offset + 1)]) / 255.0f);
      sb += to_lin(static_cast<float>(picture[static_cast<std::size_t>(offset + 2)]) / 255.0f);
      ++count;
    }
  }
  if (count == 0) return kNoPixelColour;
  const auto n = static_cast<double>(count);
  return oklab({static_cast<float>(sr / n), static_cast<float>(sg / n), static_cast<float>(sb / n)});
}

float FaceMeasurements::h(Vec2 q) const { return pose.roll_cos * (q.x - g.x) + pose.roll_sin * (q.y - g.y); }
float FaceMeasurements::v(Vec2 q) const { return pose.roll_cos * (q.y - g.y) - pose.roll_sin * (q.x - g.x); }

float FaceMeasurements::corr(Vec2 q, float Y, float Z) const {
  if (!(pose.S > 0.001f) || !(std::fabs(pose.pc) >= 0.0001f)) return v(q);
  const float f = 1.0f + 0.55f * (Y * pose.pc_sin + (1.0f - pose.pc_cos) * Z) / amax(pose.D - Z, 15.0f);
  return (pose.v_origin + (v(q) - pose.v_origin) * f + pose.S * pose.pc_sin * Z) / pose.pc_cos;
}

float FaceMeasurements::c(std::size_t i) const {
  return corr(previewed[i], core::kCanonicalPoints[i][1], core::kCanonicalPoints[i][2]);
}

Vec2 FaceMeasurements::overlay_point(Vec2 q) const {
  const float w = amax(static_cast<float>(width), 1.0f), hh = amax(static_cast<float>(height), 1.0f);
  return {aclamp(1.0f - q.x / w, 0.02f, 0.98f), aclamp(q.y / hh, 0.02f, 0.98f)};
}

FaceMeasurements measure_face(const FaceAnalysisInput& in) {
  FaceMeasurements r;
  const CanonicalFace& face = canonical_face();
  const LookParams& look = *in.look;
  r.tracked = *in.landmarks;
  r.width = in.width;
  r.height = in.height;
  r.profile = in.profile;
  const Landmarks& o = r.tracked;

  // 1. The face as the look would reshape it.
  const FaceParams fp = read_face_params(look);
  r.previewed = o;
  if (!look_is_neutral(fp)) {
    const FaceFit fit = fit_canonical_face(face.points, o);
    const GraphOffsets off = reshape_offsets(face, fit, fp, 1.0f);
    for (std::size_t i = 0; i < kMeshPointCount; ++i) r.previewed[i] = {o[i].x + off[i].x, o[i].y + off[i].y};
    const float t = 1.0f + aclamp(0.28f * fp[kEyesPupils], -0.25f, 0.3f);
    for (auto [centre, graph] : {std::pair<std::size_t, std::size_t>{468, kEyeAMean}, {473, kEyeBMean}}) {
      const Vec2 nc = {o[centre].x + off[graph].x, o[centre].y + off[graph].y};
      r.previewed[centre] = nc;
      for (std::size_t k = centre + 1; k <= centre + 4; ++k)
        r.previewed[k] = {nc.x + (o[k].x - o[centre].x) * t, nc.y + (o[k].y - o[centre].y) * t};
    }
  }
  const Landmarks& p = r.previewed;

  // 2. Crop.
  float minx = p[0].x, maxx = p[0].x, miny = p[0].y, maxy = p[0].y;
  for (const Vec2& q : p) {
    minx = amin(minx, q.x);
    maxx = amax(maxx, q.x);
    miny = amin(miny, q.y);
    maxy = amax(maxy, q.y);
  }
  const float H = amax(maxy - miny, 1.0f);
  r.crop_x = (minx + maxx) / 2.0f - 0.9f * H;
  r.crop_y = miny - 0.55f * H;
  r.crop_side = 1.8f * H;

  // 3. Roll and yaw.
  HeadPose& pose = r.pose;
  pose.roll = std::atan2(p[263].y - p[33].y, p[263].x - p[33].x);
  pose.roll_sin = std::sin(pose.roll);
  pose.roll_cos = std::cos(pose.roll);
  pose.roll_deg = pose.roll * kDeg;
  r.g = midpoint(p[33], p[263]);
  {
    const float n = r.h(p[1]), a = r.h(p[234]), b = r.h(p[454]);
    const float d1 = n - amin(a, b), d2 = amax(a, b) - n;
    pose.yaw_deg = d1 + d2 > 0.001f ? std::atan((d1 - d2) / (d1 + d2) / 1.15f) * kDeg : 0.0f;
  }

  // 4. Pose fit on the tracked face.
  fit_pose(o, pose);
  const float height = amax(static_cast<float>(in.height), 1.0f);
  pose.P = pose.roll_cos * static_cast<float>(pose.by) - pose.roll_sin * static_cast<float>(pose.ay);
  pose.Q = pose.roll_cos * static_cast<float>(pose.bz) - pose.roll_sin * static_cast<float>(pose.az);
  pose.S = std::hypot(pose.P, pose.Q);
  pose.pitch = pose.S > 0.001f ? std::atan2(-pose.Q, -pose.P) : 0.0f;
  pose.pitch_deg = pose.pitch * kDeg;
  pose.pc = aclamp(pose.pitch, -0.38397244f, 0.38397244f);
  pose.pc_sin = std::sin(pose.pc);
  pose.pc_cos = std::cos(pose.pc);
  pose.D = aclamp(1.15f * height / amax(pose.S, 1.0f), 35.0f, 180.0f);
  pose.v_origin = pose.roll_cos * (static_cast<float>(pose.b0) - r.g.y) -
                  pose.roll_sin * (static_cast<float>(pose.a0) - r.g.x);
  pose.k = -pose.S * pose.pc_sin;

  // 5. View.
  pose.frontal = std::fabs(pose.pitch_deg) <= 10.0f && std::fabs(pose.yaw_deg) <= 10.0f;
  pose.lateral = std::fabs(pose.yaw_deg) >= 38.0f && std::fabs(pose.pitch_deg) <= 16.0f;
  pose.view = pose.lateral ? "lateral" : (pose.frontal ? "frontal" : "transition");
  r.height_fraction = amin(std::fabs(r.v(p[152]) - r.v(p[10])) / height, 1.5f);

  // 6. Anchor.
  {
    const FaceFit fw = fit_canonical_face(face.points, p);
    const FaceFit fo = fit_canonical_face(face.points, o);
    std::array<Vec2, kMeshPointCount> qo{}, qw{}, so{}, sw{};
    for (std::size_t i = 0; i < kMeshPointCount; ++i) {
      qo[i] = unfit(fo, o[i]);
      qw[i] = unfit(fw, p[i]);
    }
    symmetrise(face, qo, so);
    symmetrise(face, qw, sw);
    float best = 0;
    for (std::size_t j = 0; j < kAnchorCount; ++j) {
      const float d = std::sqrt(anchor_sum(so, face.anchor_shapes[j]) / 53.0f);
      if (j == 0 || d < best) {
        best = d;
        r.anchor = j;
      }
    }
    for (std::size_t i = 0; i < kMeshPointCount; ++i) {
      const float w = amax(1.0f - smooth01(aclamp((face.levels[i] - 0.86f) / 0.135f, 0.0f, 1.0f)), 0.15f);
      const float dx = qw[i].x - sw[i].x, dy = qw[i].y - sw[i].y;
      r.A += w * (dx * dx + dy * dy);
      r.Wt += w;
    }
    r.d2 = anchor_sum(sw, face.anchor_shapes[r.anchor]);
  }

  // 7. Hairline.
  const bool has_picture = in.width != 0 && in.height != 0 && !in.picture.empty();
  auto sample = [&](Vec2 q, float radius) { return sample_skin(in.picture, in.width, in.height, q, radius); };
  {
    const float len = amax(dist(o[9], o[2]), 1.0f);
    const Vec2 dir = {(o[9].x - o[2].x) / len, (o[9].y - o[2].y) / len};
    r.hairline = {o[9].x + 0.98f * len * dir.x, o[9].y + 0.98f * len * dir.y};
    if (has_picture) {
      const Vec3 ref = sample(o[151], amax(0.06f * len, 2.0f));
      const float start = amax(dist(o[10], o[9]), 0.55f * len), end = 1.38f * len;
      const float radius = amax(0.03f * len, 1.5f);
      const float thr = aclamp(0.08f * ref.x + 0.075f, 0.085f, 0.145f);
      const float w = static_cast<float>(in.width), hh = static_cast<float>(in.height);
      for (int i = 0; i <= 28; ++i) {
        const float along = start + (end - start) * static_cast<float>(i) / 28.0f;
        const Vec2 q = {o[9].x + dir.x * along, o[9].y + dir.y * along};
        // Written so that a NaN point also ends the search.
        if (!(q.x >= 2.0f && q.x < w - 2.0f && q.y >= 2.0f && q.y < hh - 2.0f)) break;
        const Vec3 s = sample(q, radius);
        if (std::fabs(s.x - ref.x) > thr || std::hypot(s.y - ref.y, s.z - ref.z) > 0.055f) {
          r.hairline = q;
          r.hairline_found = true;
          break;
        }
      }
    }
  }

  // 8-9. Thirds on corrected verticals.
  r.mid = amax(r.c(2) - r.c(9), 1.0f);
  r.low = amax(r.c(152) - r.c(2), 1.0f);
  if (r.hairline_found) {
    const float hh = amax((r.v(o[10]) - r.v(r.hairline)) / amax(pose.pc_cos * pose.S, 1.0f), 0.0f);
    const float Y = 8.26178f + hh, Z = aclamp(4.48154f - 0.42f * hh, 2.2f, 4.48154f);
    r.top = r.c(9) - r.corr(r.hairline, Y, Z);
  } else {
    r.top = 0.98f * r.mid;
  }
  r.top = amax(r.top, 1.0f);
  r.T = r.top + r.mid + r.low;
  r.s = (r.c(13) + r.c(14)) / 2.0f;

  // 10. Widths, openings, iris radii.
  r.W = amax(std::fabs(r.h(p[454]) - r.h(p[234])), 1.0f);
  r.jaw = amax(std::fabs(r.h(p[397]) - r.h(p[172])), 1.0f);
  r.forehead = amax(std::fabs(r.h(p[284]) - r.h(p[54])), 1.0f);
  r.ipd = amax(dist(p[468], p[473]), 1.0f);
  r.ic = amax(dist(p[133], p[362]), 1.0f);
  r.nw = amax(dist(p[129], p[358]), 1.0f);
  r.wR = amax(dist(p[33], p[133]), 1.0f);
  r.wL = amax(dist(p[263], p[362]), 1.0f);
  r.oR = 1.25f * amax(std::hypot(r.h(p[159]) - r.h(p[145]), r.c(159) - r.c(145)), 0.5f);
  r.oL = 1.25f * amax(std::hypot(r.h(p[386]) - r.h(p[374]), r.c(386) - r.c(374)), 0.5f);
  r.rR = (dist(p[469], p[468]) + dist(p[470], p[468]) + dist(p[471], p[468]) + dist(p[472], p[468])) / 4.0f;
  r.rL = (dist(p[474], p[473]) + dist(p[475], p[473]) + dist(p[476], p[473]) + dist(p[477], p[473])) / 4.0f;
  r.r0 = amax(0.06f * r.ipd, 2.0f);

  // 11. The measures.
  FaceMeasures& m = r.m;
  const Anchor& anchor = ANCHORS[r.anchor];
  m.upper_third_pct = aclamp(100.0f * r.top / r.T, 18.0f, 50.0f);
  m.middle_third_pct = aclamp(100.0f * r.mid / r.T, 18.0f, 50.0f);
  m.lower_third_pct = aclamp(100.0f * r.low / r.T, 18.0f, 50.0f);
  {
    const float a = amax(r.s - r.c(2), 1.0f), b = amax(r.c(152) - r.s, 1.0f);
    m.lip_split_pct = aclamp(100.0f * a / (a + b), 18.0f, 46.0f);
    m.lower_third_ratio = (100.0f - m.lip_split_pct) / amax(m.lip_split_pct, 10.0f);
  }
  m.chin_philtrum_ratio = aclamp(amax(r.c(152) - r.c(17), 1.0f) / (1.28f * amax(r.c(0) - r.c(2), 1.0f)), 1.0f, 3.8f);
  m.anchor_intercanthal_pct = anchor.measures[8];
  m.eye_width_pct = 20.0f;
  m.anchor_outer_fifth_pct = (60.0f - anchor.measures[8]) / 2.0f;
  m.width_height_ratio = r.W / amax(std::fabs(r.c(0) - r.c(8)), 1.0f);
  {
    const float c_pupils = r.corr(midpoint(p[468], p[473]), 2.629205f, 3.826335f);
    m.eye_mouth_ratio = aclamp(r.ipd / amax(std::fabs(r.c(0) - c_pupils), 1.0f), 0.65f, 1.35f);
  }
  m.jaw_width_pct = 100.0f * r.jaw / r.W;
  m.forehead_width_pct = 100.0f * r.forehead / r.W;
  {
    const float tR = std::atan2(r.c(133) - r.c(33), amax(std::fabs(r.h(p[133]) - r.h(p[33])), 0.001f)) * kDeg;
    const float tL = std::atan2(r.c(362) - r.c(263), amax(std::fabs(r.h(p[362]) - r.h(p[263])), 0.001f)) * kDeg;
    m.canthal_tilt_deg = aclamp((tR + tL) / 2.0f, -6.0f, 15.0f);
  }
  m.eye_spacing_ratio = aclamp(r.ipd / (0.905f * r.W), 0.36f, 0.56f);
  m.palpebral_ratio = (r.wR / r.oR + r.wL / r.oL) / 2.0f;
  m.intercanthal_ratio = r.ic / ((r.wR + r.wL) / 2.0f);
  m.alar_ratio = r.nw / r.ic;
  {
    const float rad = 0.59f * amax(r.rR + r.rL, 1.0f);
    const float eR = (r.v(p[145]) - (rad + r.v(p[468]))) / (2.0f * rad);
    const float eL = (r.v(p[374]) - (rad + r.v(p[473]))) / (2.0f * rad);
    m.scleral_show_pct = amax(amax((eR + eL) / 2.0f, 0.0f) * 100.0f, 0.0f);
  }
  {
    const float bR = (r.c(53) + r.c(52) + r.c(65)) / 3.0f, bL = (r.c(283) + r.c(282) + r.c(295)) / 3.0f;
    m.brow_clearance =
        aclamp(((amax(r.c(159) - bR, 0.0f) / r.oR) + (amax(r.c(386) - bL, 0.0f) / r.oL)) / 2.0f, 0.4f, 2.4f);
  }
  r.apexL = apex(p[263], p[291], p[358], p[454]);
  r.apexR = apex(p[33], p[61], p[129], p[234]);
  {
    const float E = amax((r.oR + r.oL) / 2.0f, 1.0f);
    m.cheek_apex_drop = ((r.v(r.apexL) - r.v(p[346])) + (r.v(r.apexR) - r.v(p[117]))) / 2.0f / E;
  }
  {
    const float Lu = (sample(p[117], r.r0).x + sample(p[346], r.r0).x) / 2.0f;
    const float Lc = (sample(p[187], r.r0).x + sample(p[411], r.r0).x) / 2.0f;
    m.cheekbone_contrast = aclamp(100.0f * amax(Lu - Lc, 0.0f) / (0.55f * amax(Lu, 0.2f) + 0.45f) +
                                      0.12f * static_cast<float>(look_count(look, "skin.retouch.sculpt")) -
                                      0.08f * static_cast<float>(look_count(look, "skin.retouch.fixshadow")),
                                  0.0f, 18.0f);
  }
  {
    auto angle = [&](std::size_t vertex, std::size_t a, std::size_t b) {
      const float vx = r.h(p[vertex]), vy = r.c(vertex);
      const float ax = r.h(p[a]) - vx, ay = r.c(a) - vy, bx = r.h(p[b]) - vx, by = r.c(b) - vy;
      const float dot = ax * bx + ay * by;
      const float len = amax(std::hypot(ax, ay) * std::hypot(bx, by), 0.001f);
      return aclamp(std::acos(aclamp(dot / len, -0.99f, 0.99f)) * kDeg - 10.0f, 105.0f, 142.0f);
    };
    m.gonial_angle_deg = aclamp((angle(172, 234, 152) + angle(397, 454, 152)) / 2.0f, 105.0f, 142.0f);
  }
  m.width_jaw_ratio = aclamp(r.W / r.jaw, 1.05f, 1.55f);
  m.symmetry_pct = aclamp(100.0f - 26.0f * amax(1.0f - amin(std::fabs(pose.yaw_deg) / 22.0f, 0.65f), 0.35f) *
                                       std::sqrt(r.A / amax(r.Wt, 1.0f)),
                          72.0f, 99.6f);
  m.anchor_fit_pct = aclamp(100.0f - 28.0f * amax(std::sqrt(r.d2 / 53.0f) - 0.06f, 0.0f), 74.0f, 99.4f);
  {
    r.lip_up = amax(std::hypot(r.h(p[0]) - r.h(p[13]), r.c(0) - r.c(13)), 0.5f);
    r.lip_low = amax(std::hypot(r.h(p[14]) - r.h(p[17]), r.c(14) - r.c(17)), 0.5f);
    const float lip_up = r.lip_up, lip_low = r.lip_low;
    m.dimorphism = aclamp(24.0f * (m.palpebral_ratio - 3.12f) + 1.8f * (m.jaw_width_pct - 79.0f) -
                              22.0f * (m.brow_clearance - 1.2f) - 180.0f * ((lip_up + lip_low) / r.low - 0.24f),
                          -85.0f, 85.0f);
  }
  {
    constexpr std::array<uint16_t, 7> kSkin = {50, 280, 101, 330, 151, 108, 337};
    std::array<Vec3, 7> s{};
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = sample(p[kSkin[i]], r.r0);
    std::array<float, 7> sorted{};
    for (std::size_t i = 0; i < s.size(); ++i) sorted[i] = s[i].x;
    std::sort(sorted.begin(), sorted.end(), [](float a, float b) { return a > b; });
    const float ref = sorted[1];
    Vec3 sum;
    int bright = 0;
    for (const Vec3& c : s)
      if (ref - c.x <= 0.14f) {
        sum = {sum.x + c.x, sum.y + c.y, sum.z + c.z};
        ++bright;
      }
    if (bright < 3) {
      sum = {};
      bright = 0;
      for (const Vec3& c : s) {
        sum = {sum.x + c.x, sum.y + c.y, sum.z + c.z};
        ++bright;
      }
    }
    const auto n = static_cast<float>(bright);
    r.skin_mean = {sum.x / n, sum.y / n, sum.z / n};
    float dev = 0;
    for (const Vec3& c : s) {
      const float dl = c.x - r.skin_mean.x, da = c.y - r.skin_mean.y, db = c.z - r.skin_mean.z;
      dev += 1.4f * dl * dl + 3.0f * da * da + 3.0f * db * db;
    }
    m.skin_evenness_pct = aclamp(100.0f - 260.0f * std::sqrt(dev / 7.0f) +
                                     0.28f * static_cast<float>(look_count(look, "skin.smooth.even")),
                                 68.0f, 99.4f);
  }
  m.upper_lip_colour = sample(midpoint(p[0], p[13]), 0.5f * r.r0);
  m.lower_lip_colour = sample(midpoint(p[14], p[17]), 0.5f * r.r0);
  {
    auto third = [&](std::size_t a, std::size_t b, std::size_t c) {
      return Vec2{(p[a].x + p[b].x + p[c].x) / 3.0f, (p[a].y + p[b].y + p[c].y) / 3.0f};
    };
    r.Lb = (sample(third(52, 53, 65), 0.6f * r.r0).x + sample(third(282, 283, 295), 0.6f * r.r0).x) / 2.0f;
    r.Li = (sample(p[468], 0.5f * r.r0).x + sample(p[473], 0.5f * r.r0).x) / 2.0f;
    const float Ll = (m.upper_lip_colour.x + m.lower_lip_colour.x) / 2.0f;
    const float F = 0.35f * r.Lb + 0.4f * r.Li + 0.25f * Ll;
    const float cd = std::hypot((m.upper_lip_colour.y + m.lower_lip_colour.y) / 2.0f - r.skin_mean.y,
                                (m.upper_lip_colour.z + m.lower_lip_colour.z) / 2.0f - r.skin_mean.z);
    m.facial_contrast = aclamp(65.0f * cd + 100.0f * std::fabs(r.skin_mean.x - F) / amax(r.skin_mean.x + F, 0.2f) +
                                   0.28f * static_cast<float>(look_count(look, "skin.retouch.contrast")),
                               4.0f, 48.0f);
  }

  // 12. The thirds' span across the face, in overlay coordinates.
  {
    const float xa = r.overlay_point(p[454]).x, xb = r.overlay_point(p[234]).x;
    const float lo = amin(xa, xb), hi = amax(xa, xb), wn = amax(hi - lo, 0.08f);
    r.span_lo = aclamp(lo - 0.14f * wn, 0.04f, 0.92f);
    r.span_hi = aclamp(hi + 0.14f * wn, 0.08f, 0.96f);
  }
  return r;
}

}  // namespace vz::graph
