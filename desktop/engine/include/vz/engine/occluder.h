#pragma once
// The occluder: finds what lies in front of the face (a hand, a held object) so that the look's edits
// leave it alone. Per frame that needs it, a square around the tracked face goes through the
// segmentation model (selfie_multiclass.onnx, 256 x 256, six classes), and the class probabilities,
// the face outline and the eye line make a 256 x 256 mask. While a recording runs, the same mask gives
// at most every 333 ms of frame time six bits saying which face regions are covered.
//
// Runs on the hair stage's "vz-occluder" helper, one frame at a time. Any model failure
// turns the occluder off for the engine's life, with one line on standard error.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "vz/engine/face_tracker.h"
#include "vz/engine/frame.h"
#include "vz/engine/inference.h"

namespace vz::engine {

inline constexpr int kOccluderGrid = 256;
inline constexpr size_t kOccluderCells = kOccluderGrid * kOccluderGrid;
inline constexpr size_t kOccluderInputValues = kOccluderCells * 3;
inline constexpr size_t kOccluderClasses = 6;
inline constexpr double kOccluderReportIntervalMs = 333.0;

// The occluder step's link to the recorder, installed by the engine's owner.
struct RecorderTap {
  std::function<bool()> recording;              // true while the recorder records
  std::function<void(int32_t, double)> report;  // (region bits, frame time in ms); must not block
  double last_report_ms = std::numeric_limits<double>::lowest();
};

// The mask's working grids and fill stack, kept between frames so that a step allocates nothing.
struct OccluderScratch {
  std::vector<uint8_t> grids;
  std::vector<int> stack;
};

struct OccluderState {
  std::optional<ort::Session> session;
  std::vector<float> input;  // 1 x 256 x 256 x 3, made with the session and reused
  OccluderScratch scratch;
  bool off = false;  // set after a missing model or a failure; never cleared
};

struct OccluderMask {
  std::vector<uint8_t> mask;             // 256 x 256, row 0 at the top; 0 none, 255 occluder, between: soft edge
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the frame square the grid covers
  uint32_t size = kOccluderGrid;
  double elapsed_ms = 0;
};

// The engine's fields the step uses, each behind the lock the engine keeps for it.
struct OccluderContext {
  std::mutex& occluder_mutex;
  OccluderState& occluder;
  std::mutex& recorder_tap_mutex;
  std::optional<RecorderTap>& recorder_tap;
  const std::atomic<bool>& renderer_wants_frame;  // written by the editor stage; read once, relaxed
  const std::filesystem::path& models_dir;
  const std::filesystem::path& cache_dir;
};

// One frame: the mask when the renderer wants one, after reporting the covered regions when a report
// is due. None without landmarks, with nothing to do, or while the occluder is off.
std::optional<OccluderMask> occluder_step(const OccluderContext& context, const Frame& frame,
                                          const FaceLandmarks* landmarks, double time_ms);

// --- The pieces, for tests and benchmarks ----------------------------------------------------------

// The frame square around the landmarks: 1.85 times the larger side of their box, centred on it.
struct OccluderSquare {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
OccluderSquare occluder_square(const FaceLandmarks& landmarks);

// Samples per axis of the input's box filter for a square of `side` frame pixels: 1 to 4.
int occluder_samples(float side);

// The model input: the square box-filtered down to 256 x 256 and scaled to [-1, 1]; samples outside
// the frame count as black.
void occluder_input(const Frame& frame, const OccluderSquare& square, std::span<float> input);

// The mask from the model's 256 x 256 x 6 logits (pixel-major) and the landmarks, its working grids
// in `scratch` (sized on first use).
void occluder_mask(std::span<const float> logits, const FaceLandmarks& landmarks, const OccluderSquare& square,
                   std::span<uint8_t> mask, OccluderScratch& scratch);
// The same with grids of its own.
void occluder_mask(std::span<const float> logits, const FaceLandmarks& landmarks, const OccluderSquare& square,
                   std::span<uint8_t> mask);

// The six region bits (forehead, temples, eyes, nose, mouth and chin, cheeks) covered in the mask.
int32_t occluder_report_bits(std::span<const uint8_t> mask, const FaceLandmarks& landmarks,
                             const OccluderSquare& square);

// Erosion then dilation with a 7 x 7 square, separable; outside the grid counts as unset.
void open_mask(std::span<uint8_t> grid);

// Sets the cells of the grid whose centres lie between crossing pairs of the closed polygon (grid
// units); crossings that are not finite are skipped.
void fill_polygon(std::span<const std::array<float, 2>> polygon, std::span<uint8_t> grid);

}  // namespace vz::engine
