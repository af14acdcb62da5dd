#pragma once
// Comparing a personal eye model with the stock one ("c2") on the user's own eye take.
//
// Each cue of the take splits into a training part (the first 75% after the cue's settling time)
// and a held-out part (the rest). On held-out frames a model is run with the landmarks recorded
// during the take, the result is tracked again, and the moved iris is measured in patch units:
// against where the gaze target puts it on screen cues, against where it was on camera and turn
// cues (which the model must leave alone). The own model is kept only when it is better on both.
//
// Everything runs on the caller's thread; the model and tracker in a TuneContext belong to the
// scoring alone.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vz/core/json.h"
#include "vz/engine/eye_model.h"
#include "vz/engine/eye_take.h"
#include "vz/engine/face_tracker.h"

namespace vz::engine {

// The part of the take a moment belongs to.
enum EyetuneBin : uint8_t {
  kBinCameraTrain = 0,
  kBinCameraHeldOut = 1,
  kBinTurnTrain = 2,
  kBinTurnHeldOut = 3,
  kBinScreenTrain = 4,  // dot or screen cue
  kBinScreenHeldOut = 5,
  kBinNone = 6,
};

// One model's scoring of one take.
struct TuneContext {
  Take take;
  uint8_t last_bin = kBinNone;  // bin of the previous scored frame
  EyeModel model;
  std::optional<Error> error;  // what stopped the scoring
  FaceTracker tracker;         // re-tracks the processed frames
  std::vector<float> screen_errors;
  std::array<std::array<float, 2>, 2> screen_offsets{};  // per eye, in normalised patch units
  std::vector<float> camera_errors;
};

// A model's score on a take: the mean count of held-out measurements and the two medians.
struct EyeScore {
  uint64_t held_out = 0;
  float screen = 0;
  float camera = 0;
};

// The bin of time t (ms) in the take.
uint8_t eyetune_bin(const Take& take, double t);

// Scores one decoded frame of the take (RGB, 3 bytes per pixel) at time t (ms). False stops the
// scoring: an error was stored in the context, or the take has ended. Frames that can't be
// measured are skipped (true).
bool eyetune_score_frame(TuneContext& context, uint64_t width, uint64_t height, std::span<const uint8_t> rgb, double t);

// 478 points from a JSON list whose first 956 elements are all numbers; else none.
std::optional<FaceLandmarks> landmarks_from_values(const core::Json& value);

// Whether the own model beats the stock one, and the text that says why.
std::pair<bool, std::string> eyetune_verdict(const std::optional<EyeScore>& stock, const std::optional<EyeScore>& own);

using EyePoint = std::array<float, 2>;
using EyePointPair = std::array<EyePoint, 2>;

// The median (the upper middle for an even count) of the distances of every record's p from a
// and q from b, ordered as IEEE total order orders f32. `records` must not be empty.
float eyetune_median(EyePoint a, EyePoint b, std::span<const EyePointPair> records);

// Each record's value at position `axis` (0 or 1), or at axis + 2; any other axis throws.
std::vector<float> eyetune_score_screen(std::span<const std::array<float, 4>> records, int axis);
std::vector<float> eyetune_score_camera(std::span<const std::array<float, 4>> records, int axis);

}  // namespace vz::engine
