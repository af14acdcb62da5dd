#pragma once
// The demonstration moves of the guided recording as a face pose over time: each cue clip is a
// two-second loop of one move (the pose turns "pose-left"/"pose-right" play once and end turned).
// The middle frame shows the move at its height, for viewers who ask for reduced motion.
#include <array>
#include <optional>
#include <string_view>

namespace vz::media {

inline constexpr int kClipWidth = 320;
inline constexpr int kClipHeight = 180;
inline constexpr int kClipFramesPerSecond = 25;
inline constexpr int kClipFrames = 50;

// Angles in degrees as the subject moves: yaw > 0 turns to her own left, pitch > 0 lowers the
// chin, roll > 0 tilts towards her left shoulder. Expression amounts run from 0 to 1.
struct FacePose {
  float yaw_deg = 0;
  float pitch_deg = 0;
  float roll_deg = 0;
  float smile = 0;
  float frown = 0;
  float brows_up = 0;
  float surprise = 0;
  float squint = 0;
  float jaw_open = 0;
  float blink = 0;
  float gaze = 0;  // the eyes' turn, -1..1, > 0 towards her own left
  float hand = 0;  // 0: no hand; 1: the hand rests on her cheek
};

inline constexpr std::array<std::string_view, 23> kCueMoves = {
    "brows", "center",    "down",       "faces",     "frown",      "glance",   "hand-face", "left",
    "nod",   "pose-left", "pose-right", "right",     "shake",      "shoulder", "smile",     "squint",
    "still", "surprised", "talk",       "tilt-left", "tilt-right", "turns",    "up"};

// The pose of `move` at `seconds` into its clip; nullopt for a move without a clip.
std::optional<FacePose> cue_pose(std::string_view move, float seconds);

}  // namespace vz::media
