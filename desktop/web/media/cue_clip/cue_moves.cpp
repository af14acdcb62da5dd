#include "cue_moves.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "easing.h"

namespace vz::media {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Into the move, held through the middle of the clip, and back out before the loop restarts.
float held(float t) { return smoothstep(0.15f, 0.6f, t) * (1 - smoothstep(1.5f, 1.9f, t)); }

// A short blink centred on `at` seconds.
float blink_at(float t, float at) { return std::max(0.0f, 1 - std::fabs(t - at) / 0.08f); }

// A rise and fall over [from, to], 1 in the middle.
float bump(float t, float from, float to) {
  if (t <= from || t >= to) return 0;
  return std::sin(kPi * (t - from) / (to - from));
}

}  // namespace

std::optional<FacePose> cue_pose(std::string_view move, float t) {
  FacePose p;
  const float h = held(t);
  p.blink = blink_at(t, 1.78f);
  p.pitch_deg = 1.2f * std::sin(kPi * t);  // breathing
  if (move == "still") {
    p.blink = blink_at(t, 1.3f);
  } else if (move == "talk") {
    p.jaw_open = 0.55f * (0.5f - 0.5f * std::cos(2 * kPi * 2.5f * t)) * (0.7f + 0.3f * std::sin(2 * kPi * 1.5f * t));
    p.yaw_deg = 4 * std::sin(kPi * t);
    p.smile = 0.15f;
    p.brows_up = 0.2f * bump(t, 0.5f, 1.1f);
  } else if (move == "glance") {
    p.gaze = -0.9f * h;
    p.yaw_deg = -7 * h;
    p.blink = 0;
  } else if (move == "center") {
    p.yaw_deg = 28 * (1 - smoothstep(0.1f, 0.9f, t));
  } else if (move == "brows") {
    p.brows_up = h;
  } else if (move == "frown") {
    p.frown = h;
  } else if (move == "squint") {
    p.squint = h;
    p.blink = 0;
  } else if (move == "smile") {
    p.smile = h;
    p.jaw_open = 0.22f * h;
  } else if (move == "surprised") {
    p.surprise = h;
    p.blink = 0;
  } else if (move == "faces") {
    p.smile = bump(t, 0.0f, 0.7f);
    p.jaw_open = 0.2f * p.smile;
    p.surprise = bump(t, 0.65f, 1.35f);
    p.frown = bump(t, 1.3f, 2.0f);
    p.blink = 0;
  } else if (move == "left" || move == "right") {
    p.yaw_deg = (move == "left" ? 32.0f : -32.0f) * h;
  } else if (move == "pose-left" || move == "pose-right") {
    p.yaw_deg = (move == "pose-left" ? 32.0f : -32.0f) * smoothstep(0.2f, 1.2f, t);
    p.blink = 0;
  } else if (move == "up") {
    p.pitch_deg = -22 * h;
  } else if (move == "down") {
    p.pitch_deg = 26 * h;
  } else if (move == "tilt-left" || move == "tilt-right") {
    p.roll_deg = (move == "tilt-left" ? 20.0f : -20.0f) * h;
  } else if (move == "shoulder") {
    p.yaw_deg = 68 * h;
    p.pitch_deg = -4 * h;
  } else if (move == "shake") {
    p.yaw_deg = 22 * std::cos(2 * kPi * 2 * t);
  } else if (move == "nod") {
    p.pitch_deg = 8 + 12 * std::cos(2 * kPi * 2 * t);
  } else if (move == "turns") {
    p.yaw_deg = 32 * std::cos(kPi * t);
  } else if (move == "hand-face") {
    p.hand = h;
    p.roll_deg = -6 * h;
    p.yaw_deg = -5 * h;
  } else {
    return std::nullopt;
  }
  return p;
}

}  // namespace vz::media
