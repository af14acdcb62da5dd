#pragma once
// Measures over a finished part's Track and its segments: the pose baseline, which frames may open
// a window, the order statistic every median and percentile of the selection uses, the part's
// segment spans and a small word-list helper. Pure functions: no state, no input or output.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vz/collect/recorder/track.h"
#include "vz/core/json.h"

namespace vz::collect {

// The part's typical head pose, in degrees and fractions of the frame width; 0 without values.
struct PoseBaseline {
  double base_pitch = 0;   // median pitch of the face frames
  double head_w = 0;       // median head-box width over all frames with a box
  double front_pitch = 0;  // median pitch of the face frames with |yaw| <= 20, else base_pitch
  bool operator==(const PoseBaseline&) const = default;
};
PoseBaseline pose_cells(const Track& track);

// Frame i may open a window when it and the two frames after it exist, the face is seen with its
// head box clear of the top edge (>= 0.01), yaw, pitch and face brightness are known, |yaw| <= 25,
// |pitch - base| <= 15, face_h >= 0.15, face_luma >= 0.12, and frames i..i+2 each move <= 0.5
// with a known |yaw| <= 25. Limits are inclusive. i when it passes.
std::optional<std::size_t> steady_start(const Track& track, std::size_t i, double base);

// The element at index round(p * (count - 1) / 100) (halves away from zero) of the sorted values,
// with no interpolation; 0 for no values.
double percentile_or_zero(std::span<const double> values, double p);

// One segment of a part: start and end in seconds on the track's time line, and its bin words.
struct SegmentSpan {
  double start = 0;
  double end = 0;
  std::vector<std::string> bins;
  bool operator==(const SegmentSpan&) const = default;
};
// The usable elements of a segments array, in order: those with numeric "start" and "end" (and,
// with only_calls, "name" "call"); "bins" keeps only its strings and is empty when not an array.
// Anything else (a non-object, a missing or non-array `segments`) is passed over.
std::vector<SegmentSpan> segment_spans(const core::Json& segments, bool only_calls);

// Appends `word` unless the list holds it already.
void push_unique(std::vector<std::string>& words, std::string_view word);

}  // namespace vz::collect
