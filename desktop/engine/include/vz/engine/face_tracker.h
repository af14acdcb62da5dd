#pragma once
// Face tracking: a short-range face detector finds the face when none is carried over, a landmark
// model gives 478 points on the face's region, and a one-euro filter smooths them across frames.
//
// In: a camera frame and its time in milliseconds. Out: no face, the 478 points in frame pixels, or an
// error carrying ONNX Runtime's message. A tracker is used by one thread at a time; an error leaves it
// exactly as it was.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/engine/frame.h"
#include "vz/engine/inference.h"

namespace vz::engine {

inline constexpr size_t kLandmarkCount = 478;
inline constexpr size_t kLandmarkValues = 2 * kLandmarkCount;  // x0, y0, x1, y1, ...
inline constexpr size_t kDetectorAnchors = 896;

// A face region in frame pixels. Its x axis is the frame's turned by `rotation` (positive turns from
// +x towards +y, clockwise on screen), kept in [-pi, pi).
struct FaceRoi {
  double cx = 0, cy = 0;
  double w = 0, h = 0;
  double rotation = 0;
};

// 478 points (x, y) in pixels of the frame: 0-467 the face mesh, 468-477 the irises.
struct FaceLandmarks {
  std::vector<float> points;  // kLandmarkValues values
  float x(size_t i) const { return points[2 * i]; }
  float y(size_t i) const { return points[2 * i + 1]; }
};

struct FaceTracker {
  bool has_roi = false;
  FaceRoi roi;
  ort::Session detector_session;
  ort::Session landmark_session;
  std::vector<std::array<float, 2>> anchors;  // detector anchor centres in [0, 1]
  std::vector<float> last_raw;
  std::vector<float> last_velocity;
  std::optional<std::vector<float>> smoothed;  // absent: the filter restarts on the next landmark frame
  double min_cutoff = 0.05;
  double beta = 80.0;
  double d_cutoff = 1.0;
  double default_rate = 30.0;
  double rate = 30.0;
  std::optional<int64_t> last_time_ns;
  double score_threshold = 0.5;
  double presence_threshold = 0.5;
  std::vector<float> input;  // the models' input, reused from frame to frame
};

// The 896 anchor centres: 16 x 16 cells with two anchors each, then 8 x 8 cells with six each.
std::vector<std::array<float, 2>> face_detector_anchors();

// What a face model file must offer: its input's name and exact shape, and each output's name with
// the fewest values the tracker reads from it.
struct FaceModelContract {
  std::string_view input;
  std::vector<int64_t> input_shape;
  std::vector<std::pair<std::string_view, size_t>> outputs;
};
const FaceModelContract& face_detector_contract();
const FaceModelContract& face_landmarks_contract();

// Checks an opened model against its contract; the error reads "{path}: {what is wrong}".
[[nodiscard]] Result<void> check_face_model(const ort::Session& session, const std::filesystem::path& path,
                                            const FaceModelContract& contract);

// Opens face_detector.onnx and face_landmarks_detector.onnx in the folder on the CPU, checks each
// against its contract and returns a tracker in its initial state.
[[nodiscard]] Result<FaceTracker> load_face_models(const std::filesystem::path& models_dir);

// Finds the face and returns its smoothed landmarks, or none (and a reset tracker).
[[nodiscard]] Result<std::optional<FaceLandmarks>> track_face(FaceTracker& tracker, const Frame& frame,
                                                              int64_t time_ms);

// Forgets the carried region and restarts the filter.
void reset_face(FaceTracker& tracker);

// The 478 points of one still picture (width x height RGBA): a detector pass, then a pass from the
// region it found with the filter restarted. The tracker is reset before and after; none when no
// face is found; a buffer of the wrong size is refused.
[[nodiscard]] std::expected<std::optional<std::vector<std::array<float, 2>>>, std::string> track_still_picture(
    FaceTracker& tracker, std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

// --- The detector half, on its own for tests and tools ---------------------------------------------

// The best detection's cluster, averaged; all in [0, 1] units of the detector input.
struct FaceDetection {
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  std::array<double, 2> eye0{};  // keypoint 0
  std::array<double, 2> eye1{};  // keypoint 1
  double score = 0;              // the best candidate's score
};

// The square of side max(width, height) centred on the frame, not turned.
FaceRoi detector_region(const Frame& frame);

// Scores the anchors, keeps those at or above the threshold and averages the cluster around the best
// one. `regressors` holds 16 values per anchor, `logits` one; both at least as long as the anchors.
std::optional<FaceDetection> decode_face_detections(std::span<const std::array<float, 2>> anchors,
                                                    std::span<const float> regressors, std::span<const float> logits,
                                                    double score_threshold);

// The landmark model's region for a detection made in `detector` (1.5 times the box, turned along the
// line from keypoint 0 to keypoint 1).
FaceRoi landmark_region(const FaceDetection& detection, const FaceRoi& detector);

// Runs the detector on the frame: the landmark region of the face it finds, or none. Uses the
// tracker's sessions, settings and input buffer; changes no tracking state.
[[nodiscard]] Result<std::optional<FaceRoi>> detect_face(FaceTracker& tracker, const Frame& frame);

// a - 2 pi k, k the largest whole number not above (a + pi) / (2 pi): the angle in [-pi, pi).
double wrap_angle(double a);

// --- Crops and filters ------------------------------------------------------------------------------

enum class OutsideMode { kZero, kClamp };

struct RoiCrop {
  std::vector<float> values;  // n x n x 3 whole numbers 0..255, rows then columns then R, G, B
  std::array<double, 9> m{};  // frame pixels -> crop pixels, row-major, m[8] = 1
};

// The perspective crop of the (turned) region into n x n pixels, sampled bilinearly. Positions that are
// not finite sample 0.
RoiCrop crop_roi(const Frame& frame, const FaceRoi& roi, int n, OutsideMode mode);
// The same into a caller's buffer of n x n x 3 floats (no allocation); returns the matrix.
std::array<double, 9> crop_roi_into(const Frame& frame, const FaceRoi& roi, int n, OutsideMode mode,
                                    std::span<float> out);

// The inverse of a 3 x 3 matrix (adjugate over determinant).
std::array<double, 9> invert3(const std::array<double, 9>& m);

// Smooths the raw points (kLandmarkValues values) made at `time_ms`; returns what track_face returns.
std::vector<float> smooth_landmarks(FaceTracker& tracker, std::span<const float> raw, int64_t time_ms);

// The instant moved earlier by ms when 0 < ms < 1000 (rounded to whole nanoseconds); unchanged for any
// other offset, a non-number, or when the result would fall before the clock's zero.
std::chrono::steady_clock::time_point backdate(std::chrono::steady_clock::time_point instant, double ms);

}  // namespace vz::engine
