#pragma once
// The canonical face (the one fixed face every look is computed on) and the fits that carry it onto
// the tracked face of a frame.
//
// Canonical units are those of the published canonical face model (about a centimetre, y upwards);
// frame pixels have y downwards.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vz::graph {

struct Vec2 {
  float x = 0;
  float y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

inline constexpr std::size_t kLandmarkCount = 478;  // 468 face-mesh points + two irises of 5
inline constexpr std::size_t kMeshPointCount = 468;
inline constexpr std::size_t kGraphPointCount = 589;
inline constexpr std::size_t kGraphTriangleCount = 1166;
inline constexpr std::size_t kAnchorCount = 6;

// One tracked face: 478 (x, y) points in frame pixels, numbered as the face mesh with irises
// (468-472 the iris of the eye with corners 33/133, 473-477 the one with corners 263/362).
using Landmarks = std::array<Vec2, kLandmarkCount>;
using GraphPoints = std::array<Vec2, kGraphPointCount>;

// Landmark index tables.
inline constexpr std::array<uint16_t, 16> kEyeRingA = {33,  7,   163, 144, 145, 153, 154, 155,
                                                       133, 173, 157, 158, 159, 160, 161, 246};
inline constexpr std::array<uint16_t, 16> kEyeRingB = {263, 249, 390, 373, 374, 380, 381, 382,
                                                       362, 398, 384, 385, 386, 387, 388, 466};
inline constexpr std::array<uint16_t, 20> kInnerLipRing = {78,  95,  88,  178, 87,  14, 317, 402, 318, 324,
                                                           308, 415, 310, 311, 312, 13, 82,  81,  80,  191};
inline constexpr std::array<uint16_t, 20> kOuterLipRing = {61,  146, 91,  181, 84,  17, 314, 405, 321, 375,
                                                           291, 409, 270, 269, 267, 0,  37,  39,  40,  185};
inline constexpr std::array<uint16_t, 36> kFaceOval = {10,  338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288,
                                                       397, 365, 379, 378, 400, 377, 152, 148, 176, 149, 150, 136,
                                                       172, 58,  132, 93,  234, 127, 162, 21,  54,  103, 67,  109};
inline constexpr std::array<float, 3> kRingScales = {1.18f, 1.45f, 1.85f};

// Graph point numbers past the landmarks.
inline constexpr std::size_t kEyeAMean = 478;
inline constexpr std::size_t kEyeBMean = 479;
inline constexpr std::size_t kInnerLipMean = 480;
inline constexpr std::size_t kRing1 = 481;
inline constexpr std::size_t kRing2 = 517;
inline constexpr std::size_t kRing3 = 553;

struct CanonicalFace {
  GraphPoints points;                          // canonical units
  std::array<float, kGraphPointCount> levels;  // radial level of each point
  std::array<uint32_t, kGraphTriangleCount * 3> triangles;
  std::array<uint16_t, kMeshPointCount> mirror;  // mirror[i]: the point mirroring point i
  std::array<std::array<Vec2, kMeshPointCount>, kAnchorCount> anchor_shapes;
  Vec2 centre;  // mean of the 36 oval points
};

struct FaceFit {
  GraphPoints points;  // graph points of the tracked face, frame pixels
  // x = a X + b Y + c, y = d X + e Y + f from canonical (X, Y) to frame pixels.
  float a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
  float scale = 0;  // frame pixels per canonical unit
  float yaw = 0;    // unsigned turn measure, 0..1
};

struct EyeFrame {
  Vec2 centre;
  Vec2 axis;             // unit vector from the second corner to the first
  Vec2 normal;           // unit perpendicular with y >= 0
  float half_width = 0;  // pixels
};

// Deterministic: every call gives the identical model.
CanonicalFace build_canonical_face();
// The process-wide canonical face, built on first use (safe against concurrent first callers).
const CanonicalFace& canonical_face();

// Least-squares affine fit of the 468 canonical face-mesh points to the landmarks.
void fit_canonical_face(const GraphPoints& canonical, const Landmarks& landmarks, FaceFit& out);
FaceFit fit_canonical_face(const GraphPoints& canonical, const Landmarks& landmarks);

// Graph points 478-588 of a tracked face (means and background rings), from landmarks 0-477.
void graph_points_of(const Landmarks& landmarks, GraphPoints& out);

// Affine map (a0..a5) from the unit face square to frame pixels: x = a0 tx + a1 ty + a2,
// y = a3 tx + a4 ty + a5.
std::array<float, 6> fit_face_template(const Landmarks& landmarks);

template <std::size_t N>
EyeFrame eye_frame(const Landmarks& landmarks, const std::array<uint16_t, N>& ring, std::size_t first,
                   std::size_t second);

// Gaussian elimination with partial pivoting; a pivot below 1e-12 in magnitude counts as 1e-12, so a
// singular system gives large but finite values.
std::array<double, 4> solve4(std::array<std::array<double, 4>, 4> m, std::array<double, 4> rhs);

// S(t) = C(t)^2 (3 - 2 C(t)) with C the clamp to [0, 1].
inline float smooth01(float t) {
  const float c = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  return c * c * (3.0f - 2.0f * c);
}

template <std::size_t N>
EyeFrame eye_frame(const Landmarks& landmarks, const std::array<uint16_t, N>& ring, std::size_t first,
                   std::size_t second) {
  float sx = 0, sy = 0;
  for (uint16_t i : ring) {
    sx += landmarks[i].x;
    sy += landmarks[i].y;
  }
  const float inv = 1.0f / static_cast<float>(N);
  EyeFrame frame;
  frame.centre = {sx * inv, sy * inv};
  const float vx = landmarks[first].x - landmarks[second].x;
  const float vy = landmarks[first].y - landmarks[second].y;
  const float len = std::sqrt(vx * vx + vy * vy);
  frame.half_width = len / 2.0f;
  const float div = len > 0.001f ? len : 0.001f;
  frame.axis = {vx / div, vy / div};
  frame.normal = frame.axis.x >= 0.0f ? Vec2{-frame.axis.y, frame.axis.x} : Vec2{frame.axis.y, -frame.axis.x};
  return frame;
}

}  // namespace vz::graph
