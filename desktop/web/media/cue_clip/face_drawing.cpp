#include "face_drawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "vz/core/canonical_face_data.h"
#include "easing.h"
#include "vz/graph/face.h"

namespace vz::media {
namespace {

using core::kCanonicalPointCount;
using core::kCanonicalPoints;
using core::kCanonicalTriangles;

struct Vec3 {
  float x = 0;
  float y = 0;
  float z = 0;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 normalised(Vec3 v) {
  const float n = std::sqrt(dot(v, v));
  return n > 1e-9f ? v * (1 / n) : Vec3{0, 0, 1};
}

constexpr float kDegrees = std::numbers::pi_v<float> / 180;
const Vec3 kNeckPivot{0, -7, -3};  // the head turns about this point (canonical units)
const Vec3 kLight = normalised({-0.35f, 0.55f, 0.8f});
const Vec3 kHalfway = normalised(kLight + Vec3{0, 0, 1});
constexpr float kCameraDistance = 60;

const Rgb kSkin{0.86f, 0.66f, 0.55f};
const Rgb kLips{0.70f, 0.36f, 0.37f};
const Rgb kBrow{0.50f, 0.36f, 0.28f};
const Rgb kHair{0.22f, 0.15f, 0.11f};
const Rgb kSclera{0.93f, 0.92f, 0.89f};
const Rgb kIris{0.33f, 0.22f, 0.14f};
const Rgb kPupil{0.05f, 0.04f, 0.04f};
const Rgb kMouth{0.28f, 0.09f, 0.10f};
const Rgb kTeeth{0.93f, 0.91f, 0.85f};
const Rgb kShirt{0.22f, 0.36f, 0.50f};

Vec3 rest(std::size_t i) {
  const auto& p = kCanonicalPoints[i];
  return {p[0], p[1], p[2]};
}

template <std::size_t N>
Vec3 mean_of(const std::array<uint16_t, N>& ring) {
  Vec3 sum;
  for (uint16_t i : ring) sum = sum + rest(i);
  return sum * (1.0f / static_cast<float>(N));
}

bool in_set(std::span<const uint16_t> set, std::size_t i) { return std::find(set.begin(), set.end(), i) != set.end(); }

// Whether (x, y) lies inside the polygon through the ring's points (rest positions, seen
// from the front).
template <std::size_t N>
bool inside_ring(const std::array<uint16_t, N>& ring, float x, float y) {
  bool inside = false;
  for (std::size_t a = 0, b = N - 1; a < N; b = a++) {
    const Vec3 pa = rest(ring[a]);
    const Vec3 pb = rest(ring[b]);
    if ((pa.y > y) != (pb.y > y) && x < (pb.x - pa.x) * (y - pa.y) / (pb.y - pa.y) + pa.x) {
      inside = !inside;
    }
  }
  return inside;
}

constexpr std::array<uint16_t, 20> kBrowPoints = {46,  53,  52,  65,  55,  70,  63,  105, 66,  107,
                                                  276, 283, 282, 295, 285, 300, 293, 334, 296, 336};

// What never changes between frames: point colours, which triangles are drawn, the openings.
struct MeshTables {
  std::array<Rgb, kCanonicalPointCount> colour;
  std::vector<std::array<uint16_t, 3>> triangles;  // without those that close eyes and mouth
  float winding = 1;                               // sign that makes the front faces' screen area positive
  Vec3 eye_a;
  Vec3 eye_b;
  float eye_half_width = 1;
};

MeshTables make_tables() {
  MeshTables t;
  for (std::size_t i = 0; i < kCanonicalPointCount; ++i) {
    const Vec3 p = rest(i);
    const bool lip = in_set(graph::kOuterLipRing, i) || in_set(graph::kInnerLipRing, i) ||
                     inside_ring(graph::kOuterLipRing, p.x, p.y);
    t.colour[i] = lip ? kLips : in_set(kBrowPoints, i) ? kBrow : kSkin;
  }
  float front = 0;
  for (const auto& tri : kCanonicalTriangles) {
    const auto closes = [&](std::span<const uint16_t> ring) {
      return in_set(ring, tri[0]) && in_set(ring, tri[1]) && in_set(ring, tri[2]);
    };
    if (closes(graph::kInnerLipRing) || closes(graph::kEyeRingA) || closes(graph::kEyeRingB)) {
      continue;
    }
    t.triangles.push_back(tri);
    const Vec3 a = rest(tri[0]);
    front += cross(rest(tri[1]) - a, rest(tri[2]) - a).z;
  }
  t.winding = front >= 0 ? 1.0f : -1.0f;
  t.eye_a = mean_of(graph::kEyeRingA);
  t.eye_b = mean_of(graph::kEyeRingB);
  t.eye_half_width = std::fabs(rest(33).x - rest(133).x) / 2;
  return t;
}

const MeshTables& tables() {
  static const MeshTables t = make_tables();
  return t;
}

// Moves the points within about `radius` of `centre` by `delta`, fading with distance.
void push(std::array<Vec3, kCanonicalPointCount>& points, Vec3 centre, float radius, Vec3 delta) {
  if (delta.x == 0 && delta.y == 0 && delta.z == 0) return;
  for (std::size_t i = 0; i < kCanonicalPointCount; ++i) {
    const Vec3 d = rest(i) - centre;
    const float w = std::exp(-dot(d, d) / (radius * radius));
    points[i] = points[i] + delta * w;
  }
}

// Lowers the upper lid by `down` (and raises the lower lid by `up`), most in the middle of the
// eye and not at its corners.
void move_lids(std::array<Vec3, kCanonicalPointCount>& points, Vec3 eye, float half_width, float down, float up) {
  for (std::size_t i = 0; i < kCanonicalPointCount; ++i) {
    const Vec3 r = rest(i);
    const float across = std::clamp(1 - std::pow((r.x - eye.x) / half_width, 2.0f), 0.0f, 1.0f);
    const float dy = r.y - eye.y;
    if (dy >= 0) {
      points[i].y -= down * across * (1 - smoothstep(0.5f, 1.6f, dy));
    } else {
      points[i].y += up * across * (1 - smoothstep(0.45f, 1.3f, -dy));
    }
  }
}

std::array<Vec3, kCanonicalPointCount> expressed_points(const FacePose& pose) {
  const MeshTables& t = tables();
  std::array<Vec3, kCanonicalPointCount> p;
  for (std::size_t i = 0; i < kCanonicalPointCount; ++i) p[i] = rest(i);

  const float brows = std::clamp(pose.brows_up + pose.surprise, 0.0f, 1.2f);
  const float jaw = pose.jaw_open + 0.75f * pose.surprise;
  for (float side : {-1.0f, 1.0f}) {
    const Vec3 corner = rest(side < 0 ? 61 : 291);
    const Vec3 cheek = rest(side < 0 ? 205 : 425);
    const Vec3 inner_brow = rest(side < 0 ? 55 : 285);
    push(p, corner, 1.3f, Vec3{side * 0.55f, 0.65f, -0.25f} * pose.smile);
    push(p, cheek, 1.9f, Vec3{0, 0.35f, 0.2f} * (pose.smile + 0.5f * pose.squint));
    push(p, corner, 1.2f, Vec3{side * -0.15f, -0.55f, 0} * pose.frown);
    push(p, inner_brow, 1.1f, Vec3{side * -0.35f, -0.5f, 0.1f} * pose.frown);
  }
  // Brows rise with the forehead above them, not the lids below.
  for (std::size_t i = 0; i < kCanonicalPointCount; ++i) {
    const Vec3 r = rest(i);
    if (r.y < 3) continue;
    const float lift = brows * 0.95f * smoothstep(3.1f, 4.3f, r.y) * (1 - smoothstep(6.5f, 8.5f, r.y) * 0.6f) *
                       (1 - smoothstep(5.5f, 7.8f, std::fabs(r.x)));
    p[i].y += lift;
  }
  // Eye openings: a blink closes them, a squint narrows them, surprise widens them.
  const float open_height = rest(159).y - rest(145).y;
  const float down = open_height * (std::max(pose.blink, 0.0f) * 0.95f + 0.45f * pose.squint) - 0.25f * pose.surprise -
                     0.1f * brows;
  const float up = open_height * 0.3f * pose.squint;
  move_lids(p, t.eye_a, t.eye_half_width, down, up);
  move_lids(p, t.eye_b, t.eye_half_width, down, up);
  // The jaw opens below the mouth line, the chin most, the sides of the face not at all.
  const float mouth_line = (rest(13).y + rest(14).y) / 2;
  for (std::size_t i = 0; i < kCanonicalPointCount; ++i) {
    const Vec3 r = rest(i);
    const float w = smoothstep(0.0f, 0.35f, mouth_line - r.y) * (1 - smoothstep(4.0f, 7.5f, std::fabs(r.x)));
    p[i] = p[i] + Vec3{0, -1.7f, -0.35f} * (jaw * w);
  }
  return p;
}

// The head's rotation: roll of the tilt, then yaw of the turn, then pitch of the nod.
struct Rotation {
  std::array<Vec3, 3> rows;
  Vec3 apply(Vec3 v) const { return {dot(rows[0], v), dot(rows[1], v), dot(rows[2], v)}; }
};

Rotation head_rotation(const FacePose& pose) {
  const float cy = std::cos(pose.yaw_deg * kDegrees), sy = std::sin(pose.yaw_deg * kDegrees);
  const float cp = std::cos(pose.pitch_deg * kDegrees), sp = std::sin(pose.pitch_deg * kDegrees);
  const float cr = std::cos(pose.roll_deg * kDegrees), sr = std::sin(pose.roll_deg * kDegrees);
  // Pitch (chin down: the nose moves down), yaw (to her left: the nose moves to +x), roll (her
  // left shoulder: the top of the head moves to +x), applied in that order.
  const std::array<Vec3, 3> pitch = {Vec3{1, 0, 0}, Vec3{0, cp, -sp}, Vec3{0, sp, cp}};
  const std::array<Vec3, 3> yaw = {Vec3{cy, 0, sy}, Vec3{0, 1, 0}, Vec3{-sy, 0, cy}};
  const std::array<Vec3, 3> roll = {Vec3{cr, sr, 0}, Vec3{-sr, cr, 0}, Vec3{0, 0, 1}};
  auto multiply = [](const std::array<Vec3, 3>& a, const std::array<Vec3, 3>& b) {
    std::array<Vec3, 3> out;
    for (int r = 0; r < 3; ++r) {
      const Vec3 cols[3] = {{b[0].x, b[1].x, b[2].x}, {b[0].y, b[1].y, b[2].y}, {b[0].z, b[1].z, b[2].z}};
      out[r] = {dot(a[r], cols[0]), dot(a[r], cols[1]), dot(a[r], cols[2])};
    }
    return out;
  };
  return {multiply(roll, multiply(yaw, pitch))};
}

struct Camera {
  float centre_x;
  float centre_y;
  float focal;  // pixels per canonical unit at the camera distance, times that distance

  ScreenVertex project(Vec3 v, Rgb colour) const {
    const float k = focal / (kCameraDistance - v.z);
    return {centre_x - v.x * k, centre_y - v.y * k, v.z, colour};
  }
};

Rgb lit(Rgb base, Vec3 normal) {
  const float diffuse = std::max(0.0f, dot(normal, kLight));
  const float specular = std::pow(std::max(0.0f, dot(normal, kHalfway)), 24.0f);
  return base * (0.38f + 0.68f * diffuse) + Rgb{1, 1, 1} * (0.10f * specular);
}

// Screen area of a triangle, of the same sign as its area seen from the front in canonical
// units: the mirror view flips x and the screen flips y.
float facing(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
  return ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

// A lat-long ellipsoid of hair behind and above the face, turning with the head.
void draw_hair(Raster& raster, const Camera& camera, const Rotation& turn) {
  constexpr int kRings = 18;
  constexpr int kSegments = 32;
  const Vec3 centre{0, 2.2f, -4.6f};
  const Vec3 radii{8.4f, 9.5f, 7.4f};
  std::array<std::array<ScreenVertex, kSegments + 1>, kRings + 1> grid;
  std::array<std::array<float, kSegments + 1>, kRings + 1> front;
  for (int r = 0; r <= kRings; ++r) {
    const float lat = std::numbers::pi_v<float> * (static_cast<float>(r) / kRings - 0.5f);
    for (int s = 0; s <= kSegments; ++s) {
      const float lon = 2 * std::numbers::pi_v<float> * static_cast<float>(s) / kSegments;
      const Vec3 unit{std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
      const Vec3 local{centre.x + radii.x * unit.x, centre.y + radii.y * unit.y, centre.z + radii.z * unit.z};
      const Vec3 world = turn.apply(local - kNeckPivot) + kNeckPivot;
      const Vec3 normal = turn.apply(normalised({unit.x / radii.x, unit.y / radii.y, unit.z / radii.z}));
      grid[r][s] = camera.project(world, lit(kHair, normal));
      front[r][s] = normal.z;
    }
  }
  for (int r = 0; r < kRings; ++r) {
    for (int s = 0; s < kSegments; ++s) {
      if (front[r][s] + front[r + 1][s] + front[r][s + 1] + front[r + 1][s + 1] < -0.4f) continue;
      raster.fill_triangle(grid[r][s], grid[r + 1][s], grid[r + 1][s + 1]);
      raster.fill_triangle(grid[r][s], grid[r + 1][s + 1], grid[r][s + 1]);
    }
  }
}

// Shoulders and neck: flat shapes below the head that stay where they are.
void draw_body(Raster& raster, const Camera& camera) {
  const float unit = camera.focal / kCameraDistance;
  const float w = static_cast<float>(raster.width());
  const float h = static_cast<float>(raster.height());
  raster.paint_ellipse(w / 2, h + unit * 6.5f, unit * 21, unit * 11, kShirt);
  raster.paint_capsule(w / 2, camera.centre_y + unit * 4, w / 2, h - unit * 3, unit * 4.4f, kSkin * 0.82f);
}

// A cut through a ring of points, fanned from its mean: the eye's white or the mouth's inside,
// drawn a little behind the lids and lips so they close over it.
template <std::size_t N>
void fill_opening(Raster& raster, const Camera& camera, const std::array<Vec3, N>& ring, Rgb colour, float depth_back) {
  Vec3 mean;
  for (const Vec3& v : ring) mean = mean + v;
  mean = mean * (1.0f / static_cast<float>(N));
  const ScreenVertex centre = camera.project(mean, colour);
  for (std::size_t a = 0; a < N; ++a) {
    ScreenVertex p = camera.project(ring[a], colour);
    ScreenVertex q = camera.project(ring[(a + 1) % N], colour);
    p.depth -= depth_back;
    q.depth -= depth_back;
    ScreenVertex c = centre;
    c.depth -= depth_back;
    raster.fill_triangle(p, q, c, /*write_depth=*/false);
  }
}

// A flat disc of `radius` around `centre` facing `normal`, e.g. an iris.
void fill_disc(Raster& raster, const Camera& camera, Vec3 centre, Vec3 normal, float radius, Rgb colour) {
  constexpr int kSides = 20;
  const Vec3 side = normalised(cross(normal, Vec3{0, 1, 0}));
  const Vec3 up = cross(side, normal);
  const ScreenVertex c = camera.project(centre, colour);
  for (int i = 0; i < kSides; ++i) {
    const float a0 = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / kSides;
    const float a1 = 2 * std::numbers::pi_v<float> * static_cast<float>(i + 1) / kSides;
    const Vec3 p0 = centre + side * (radius * std::cos(a0)) + up * (radius * std::sin(a0));
    const Vec3 p1 = centre + side * (radius * std::cos(a1)) + up * (radius * std::sin(a1));
    raster.fill_triangle(camera.project(p0, colour), camera.project(p1, colour), c);
  }
}

template <std::size_t N>
std::array<Vec3, N> ring_points(const std::array<uint16_t, N>& ring,
                                const std::array<Vec3, kCanonicalPointCount>& points) {
  std::array<Vec3, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = points[ring[i]];
  return out;
}

void draw_hand(Raster& raster, const Camera& camera, Vec3 cheek, float amount) {
  const float unit = camera.focal / kCameraDistance;
  const ScreenVertex at = camera.project(cheek, {});
  const float rise = (1 - amount) * unit * 16;
  const float x = at.x + unit * 0.8f;
  const float y = at.y + unit * 4.2f + rise;
  const Rgb hand = kSkin * 0.97f;
  raster.paint_capsule(x + unit * 1.5f, y + unit * 2, x + unit * 4, y + unit * 20, unit * 2.1f, kShirt * 0.9f);
  raster.paint_ellipse(x, y, unit * 2.5f, unit * 2.9f, hand);
  for (int f = 0; f < 4; ++f) {
    const float fx = x + unit * (-1.7f + 1.15f * static_cast<float>(f));
    const float length = unit * (f == 1 || f == 2 ? 4.0f : 3.4f);
    raster.paint_capsule(fx, y - unit * 1.4f, fx - unit * 0.5f, y - unit * 1.4f - length, unit * 0.58f, hand);
  }
  raster.paint_capsule(x - unit * 2.2f, y + unit * 0.6f, x - unit * 3.6f, y - unit * 1.6f, unit * 0.65f, hand);
}

Camera camera_for(int width, int height) {
  const float h = static_cast<float>(height);
  return {static_cast<float>(width) / 2, h * 0.47f, h * 0.62f / 17.7f * kCameraDistance};
}

}  // namespace

ScreenPoint landmark_on_screen(const FacePose& pose, std::size_t point, int width, int height) {
  const Rotation turn = head_rotation(pose);
  const Vec3 v = turn.apply(expressed_points(pose)[point] - kNeckPivot) + kNeckPivot;
  const ScreenVertex s = camera_for(width, height).project(v, {});
  return {s.x, s.y};
}

void draw_face(Raster& raster, const FacePose& pose) {
  const MeshTables& t = tables();
  const Camera camera = camera_for(raster.width(), raster.height());
  const Rotation turn = head_rotation(pose);
  const auto posed = [&](Vec3 v) { return turn.apply(v - kNeckPivot) + kNeckPivot; };

  std::array<Vec3, kCanonicalPointCount> points = expressed_points(pose);
  for (Vec3& v : points) v = posed(v);

  std::array<Vec3, kCanonicalPointCount> normals{};
  for (const auto& tri : t.triangles) {
    const Vec3 n = cross(points[tri[1]] - points[tri[0]], points[tri[2]] - points[tri[0]]) * t.winding;
    for (uint16_t i : tri) normals[i] = normals[i] + n;
  }
  std::array<ScreenVertex, kCanonicalPointCount> screen;
  for (std::size_t i = 0; i < kCanonicalPointCount; ++i) {
    screen[i] = camera.project(points[i], lit(t.colour[i], normalised(normals[i])));
  }

  draw_body(raster, camera);
  for (const auto& tri : t.triangles) {
    const ScreenVertex& a = screen[tri[0]];
    const ScreenVertex& b = screen[tri[1]];
    const ScreenVertex& c = screen[tri[2]];
    if (facing(a, b, c) * t.winding <= 0) continue;
    raster.fill_triangle(a, b, c);
  }
  // The hair goes in before the openings, which are seen through the face, not the hair.
  draw_hair(raster, camera, turn);

  // Eyes: the white in the opening at rest, the iris and pupil on it turned with the gaze.
  const Vec3 forward = turn.apply({0, 0, 1});
  for (const auto& [ring, eye] : {std::pair{ring_points(graph::kEyeRingA, points), t.eye_a},
                                  std::pair{ring_points(graph::kEyeRingB, points), t.eye_b}}) {
    fill_opening(raster, camera, ring, lit(kSclera, forward), 0.35f);
    const Vec3 look = eye + Vec3{pose.gaze * t.eye_half_width * 0.45f, 0.02f, -0.1f};
    fill_disc(raster, camera, posed(look), forward, 0.52f, lit(kIris, forward));
    fill_disc(raster, camera, posed(look + Vec3{0, 0, 0.01f}), forward, 0.22f, kPupil);
  }
  // Mouth: the dark inside, the upper teeth under the upper lip.
  const auto inner_lips = ring_points(graph::kInnerLipRing, points);
  std::array<Vec3, 20> teeth = inner_lips;
  for (Vec3& v : teeth) v = v + turn.apply({0, -0.02f, -0.25f});
  fill_opening(raster, camera, inner_lips, kMouth, 0.6f);
  {
    // The upper half of the inner ring (corner 78 to corner 308 over the top) and the same line
    // 0.45 lower.
    constexpr std::array<std::size_t, 11> kUpper = {0, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10};
    const Vec3 drop = turn.apply({0, -0.45f, 0});
    for (std::size_t k = 0; k + 1 < kUpper.size(); ++k) {
      const Vec3 a = teeth[kUpper[k]];
      const Vec3 b = teeth[kUpper[k + 1]];
      const Rgb c = lit(kTeeth, forward);
      ScreenVertex sa = camera.project(a, c), sb = camera.project(b, c);
      ScreenVertex da = camera.project(a + drop, c), db = camera.project(b + drop, c);
      raster.fill_triangle(sa, sb, db);
      raster.fill_triangle(sa, db, da);
    }
  }
  if (pose.hand > 0) draw_hand(raster, camera, points[205], pose.hand);
}

}  // namespace vz::media
