#pragma once
// Eye contact and iris fields: where each iris is, how large it is, where it would sit if the person
// looked into the camera, how strongly to move it there, and the iris and eye-white colours.
#include <array>
#include <cstdint>
#include <span>

#include "vz/graph/color.h"
#include "vz/graph/face.h"
#include "vz/graph/render_types.h"

namespace vz::graph {

// Carried from frame to frame.
struct GazeState {
  bool offsets_set = false;
  float offset_a = 0;  // learnt rest offset of eye A, in iris sizes along the eye axis
  float offset_b = 0;
  float fade = 0;  // eye-contact fade state, 0..1
};

struct EyeGeometry {
  Vec2 centre;        // midpoint of the corners
  Vec2 axis;          // unit, pointing to +x
  Vec2 across;        // (axis.y, -axis.x)
  float opening = 0;  // lid distance over eye width
  std::size_t iris_landmark = 468;
  Vec2 iris;
  float raw_radius = 0;  // mean distance of the iris ring landmarks
  float size = 0;        // 1.2 max(raw radius, 1)
  Vec2 origin;           // gaze origin: centre plus the eyeball offset
  Vec2 target;
  float travel = 0;  // travel factor, 0..1
};

struct EyeContactFrame {
  std::array<EyeGeometry, 2> eyes;  // A (corners 33/133), B (corners 263/362)
  float attention = 0;
  float target_strength = 0;
};

// Geometry of both eyes, learning of the rest offsets and the target strength. dt in ms.
void eye_contact_geometry(const Landmarks& landmarks, float yaw, float dt, GazeState& state, EyeContactFrame& out);

// Moves the eye-contact fade towards target by dt / 90, never past it.
void move_eye_contact_fade(GazeState& state, float target, float dt);

struct DiscMean {
  Vec3 rgb;  // mean of byte / 255
  float luma = 0;
};
// Mean over the pixels within radius n = trunc(max(radius, 1)) of the truncated point, inside the frame.
DiscMean disc_mean(std::span<const uint8_t> pixels, uint32_t w, uint32_t h, Vec2 point, float radius);

// iris_r / iris_l from the landmark irises (centre, raw radius).
void landmark_iris_uniforms(const Landmarks& landmarks, Uniforms& u);
// gaze and the moved irises; eye_contact is the look's amount e > 0, look_fade the frame graph's F.
void eye_contact_uniforms(std::span<const uint8_t> pixels, uint32_t w, uint32_t h, const Landmarks& landmarks,
                          const EyeContactFrame& frame, float eye_contact, float eye_fade, float look_fade,
                          Uniforms& u);

}  // namespace vz::graph
