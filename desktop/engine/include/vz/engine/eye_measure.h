#pragma once
// Where the irises look, from one frame's landmarks, and the summary of a whole eye take that the
// eye shot's checks judge.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vz/engine/eye_take.h"

namespace vz::engine {

// Eye one's (x, y), then eye two's: the iris's offset from the eye's reference point in eye-patch
// units (2.2 corner distances long, 1.1 high); eye two's x is mirrored.
using EyePoints = std::array<float, 4>;

// The IEEE total order of f32 values (-NaN < -inf < ... < -0 < +0 < ... < +inf < NaN).
bool total_order_less(float a, float b);

// The smaller of the two eyes' lid distance over corner distance; NaN for non-finite landmarks.
// `landmarks` holds at least 956 values.
float eye_openness(std::span<const float> landmarks);
inline constexpr float kEyesOpenRatio = 0.2f;
inline bool eyes_open(std::span<const float> landmarks) { return eye_openness(landmarks) >= kEyesOpenRatio; }

// The measurement of one frame; `landmarks` holds at least 956 values.
EyePoints eye_axis_coords(std::span<const float> landmarks);

// The component-wise medians (IEEE total order, the value at index n / 2); zeros for none.
EyePoints median_eye_points(std::span<const EyePoints> points);

// The first frame at or after t - tolerance, when it lies less than `tolerance` from t; null
// otherwise. One search by halving over frames ordered by time.
const TakeFrame* find_take_frame(std::span<const TakeFrame> frames, double t, double tolerance);

// The summary of a take built at its end.
EyeSummary take_summary(const Take& take);

}  // namespace vz::engine
