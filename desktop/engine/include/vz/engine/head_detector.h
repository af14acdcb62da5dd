#pragma once
// The head detector: a single-class box detector (head_n.onnx) that finds the user's head even when
// the face tracker has none. It keeps the box it chose last and prefers, among this frame's boxes, the
// one overlapping it most, so the choice stays on the same head when several people are in view.
//
// One call at a time per detector; within a call the input rows are filled in parallel (oneTBB).
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "vz/engine/frame.h"
#include "vz/engine/inference.h"

namespace vz::engine {

using HeadBox = std::array<float, 4>;  // x0, y0, x1, y1 in frame pixels

struct HeadDetection {
  bool found = false;
  HeadBox box{};
  float score = 0;
  uint64_t kept = 0;  // boxes left after the overlap suppression
  double elapsed_ms = 0;
};

// Where the frame lands in the 384 x 224 input: scaled by `scale`, centred, grey around it.
struct Letterbox {
  float scale = 0;
  int64_t new_width = 0, new_height = 0;
  int64_t pad_x = 0, pad_y = 0;
};
Letterbox letterbox_geometry(uint64_t frame_width, uint64_t frame_height);

// Fills the planar R, G, B input (3 x 224 x 384) by nearest-neighbour sampling, one row per task on
// the shared work-stealing pool. The frame must pass is_readable().
void letterbox_rows(const Frame& frame, const Letterbox& geometry, std::span<float> input);
// The same on the calling thread alone (the reference for tests and benchmarks).
void letterbox_rows_serial(const Frame& frame, const Letterbox& geometry, std::span<float> input);

struct HeadCandidate {
  HeadBox box;
  float score;
};
// Overlap (intersection over union) of two boxes; 0 when the union is not above 0.
float head_overlap(const HeadBox& a, const HeadBox& b);
// Greedy suppression over candidates sorted by score: drops a box overlapping a kept one by 0.5 or more.
std::vector<HeadCandidate> suppress_overlaps(std::span<const HeadCandidate> sorted);
// The kept box overlapping `carried` most (above 0.1; the later one on ties), else the first kept box.
std::optional<HeadCandidate> choose_head(std::span<const HeadCandidate> kept, const std::optional<HeadBox>& carried);

class HeadDetector {
 public:
  static constexpr uint64_t kInputWidth = 384;
  static constexpr uint64_t kInputHeight = 224;

  // Opens the model on the CPU.
  [[nodiscard]] static Result<HeadDetector> load(const std::filesystem::path& model);

  // Finds the head; updates carried_box unless the call fails.
  [[nodiscard]] Result<HeadDetection> detect(const Frame& frame);
  // Forgets the carried box.
  void reset() { carried_box.reset(); }

  ort::Session session;
  std::vector<float> input = std::vector<float>(3 * kInputWidth * kInputHeight, 0.0f);
  uint64_t input_width = kInputWidth;
  uint64_t input_height = kInputHeight;
  std::optional<HeadBox> carried_box;
};

}  // namespace vz::engine
