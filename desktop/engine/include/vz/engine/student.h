#pragma once
// The student look model: a small picture-to-picture network that sees a fixed window of the
// camera frame (the current frame and an older one, six planes) and answers a picture of that
// window with a coverage mask, which is then blended back into the frame.
//
// Model contract: first input a tensor [1, 6, H, W] of f32 or f16, H and W fixed multiples of 32,
// fed as "frames" with bytes as b / 127.5 - 1; outputs "rgb" (3 x H x W planar, nominally -1..1)
// and "alpha" (H x W, nominally 0..1), of the input's element type.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vz/engine/frame.h"
#include "vz/engine/inference.h"
#include "vz/engine/neighbours.h"

namespace vz::engine {

// The raw outputs of one inference, widened to f32.
struct StudentOutputs {
  std::vector<float> rgb;    // 3 x H x W, planar
  std::vector<float> alpha;  // H x W
};

// A loaded student; used by one thread at a time.
class OnnxStudent final : public StudentModel {
 public:
  uint64_t height() const override { return height_; }
  uint64_t width() const override { return width_; }
  StudentKind kind() const override { return fp16_ ? StudentKind::kF16 : StudentKind::kF32; }
  double infer_ms() const override { return infer_ms_; }
  bool fp16() const { return fp16_; }
  // Edge weights of the patch's coverage, H x W row-major.
  const std::vector<float>& feather() const { return feather_; }

  // One inference on 6 x H x W f32 values (converted to half floats for an f16 model).
  std::expected<void, std::string> run_patch(std::span<const float> input) override;
  std::expected<StudentOutputs, std::string> run_patch_outputs(std::span<const float> input);
  std::expected<void, std::string> crop(StudentInput& input, const Frame& current, const Frame& older,
                                        const StudentWindow& window) override;
  // The patch as bytes: colour from "rgb", coverage = alpha x feather x strength.
  std::expected<StudentPatch, std::string> run(const StudentInput& input, const StudentWindow& window,
                                               float strength) override;
  // Crops into the model's own input buffer and runs on it; the buffer stays with the model
  // whatever the run's outcome.
  std::expected<StudentPatch, std::string> step(const Frame& current, const Frame& older, const StudentWindow& window,
                                                float strength) override;
  void blend(Frame& working, const StudentPatch& patch, float amount) override;

 private:
  friend std::expected<std::unique_ptr<OnnxStudent>, std::string> load_student(const std::filesystem::path& model,
                                                                               const std::filesystem::path& cache_dir);
  OnnxStudent() = default;

  // Runs the session on the input tensor and checks the output sizes. `ran` turns true once the
  // inference call itself has completed.
  struct Raw;
  std::expected<Raw, std::string> infer(const ort::TensorInput& input, bool& ran);

  StudentInput input_;
  ort::Session session_;
  std::vector<float> feather_;
  std::vector<uint16_t> half_input_;
  uint64_t height_ = 0, width_ = 0;
  double infer_ms_ = 0;
  bool fp16_ = false;
};

// Opens student.onnx (on the CPU here) and checks its contract. Errors read "{path}: the student
// has no output {name}", "student input isn't a tensor", "{path}: input shape [..], expected
// [1, 6, H, W] with H, W fixed multiples of 32", or the session's own open error.
std::expected<std::unique_ptr<OnnxStudent>, std::string> load_student(const std::filesystem::path& model,
                                                                      const std::filesystem::path& cache_dir);

// Coverage weights along an axis of n cells: 0.5 / 24 at the outer cells, rising by 1 / 24 per
// cell, 1 from 24 cells in.
std::vector<float> student_feather_axis(uint64_t n);
// An "rgb" output value as a byte: -1 -> 0, 0 -> 128, 1 -> 255 (ties to even, clipped).
uint8_t student_colour_byte(float value);
// A coverage byte: scale x clamp(value, 0, 1), ties to even, at most 255.
uint8_t student_alpha_byte(float scale, float value);

// Samples the window of the current frame into planes 0-2 and of the older frame into planes
// 3-5 of `target` (resized to 6 x H x W of its own kind), bilinear, with the frame's edge pixels
// repeating outwards. A frame whose buffer is shorter than its size is an error; a window with a
// field that is not finite leaves the target zeroed.
std::expected<void, std::string> student_crop(StudentInput& target, const Frame& current, const Frame& older,
                                              const StudentWindow& window);

// Composites the patch (its window, its width x height RGBA pixels) into the frame in place with
// the given strength; the frame's fourth byte is never touched. A patch whose buffer does not hold
// 4 x width x height bytes, or a frame whose buffer is shorter than its size, is a programming
// error and fails fatally ("patch size", "frame size"). An empty patch, a window that misses the
// frame or one with a field that is not finite changes nothing.
void blend_patch(Frame& frame, const StudentPatch& patch, float strength);

}  // namespace vz::engine
