#pragma once
// The eye take as the personal eye model records it: the cue segments the user followed, the
// landmarks tracked while recording, and the take's end. The tuning (eyetune.h) reads these
// fields to pick and score held-out frames; take.json's reader fills them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz::engine {

// What a cue segment asked the user to do, in the order of their names "camera", "turn", "dot",
// "screen", "wait".
enum class SegKind : uint8_t { kCamera, kTurn, kDot, kScreen, kWait };

// A cue segment [from_ms, to_ms) of the take.
struct Seg {
  double from_ms = 0;
  double to_ms = 0;
  SegKind kind = SegKind::kWait;
  std::array<float, 2> dot{};  // where a dot cue showed, on the screen
};

// A frame recorded during the take: its time and the landmark values tracked on it (956 for a
// full face), if any.
struct TakeFrame {
  double t_ms = 0;
  std::optional<std::vector<float>> landmarks;
};

// A time range [from_ms, to_ms).
struct TakeWindow {
  double from_ms = 0;
  double to_ms = 0;
};

struct Take {
  // Explicit scoring windows: camera training, camera held out, screen training, screen held out.
  std::optional<std::array<TakeWindow, 4>> windows;
  std::vector<TakeFrame> frames;  // in increasing time
  std::vector<Seg> segs;
  double cue_ms = 0;  // read only by takes without windows and segments
  double end_ms = 0;
};

// How an ended take went, for the page to judge against the eye shot's checks.
struct EyeSummary {
  float seconds = 0;
  std::uint32_t frames = 0;
  float face = 0;
  float cam_open = 0;
  float cam_spread = 0;
  float turn_open = 0;
  float turn_spread = 0;
  float screen_open = 0;
  float screen_off = 0;
  float dot_follow = 0;
  bool operator==(const EyeSummary&) const = default;
};

// The page's form: an object of the ten members in the order above, floats in shortest form.
std::string eye_summary_json(const EyeSummary& summary);

}  // namespace vz::engine
