#pragma once
// The eye-contact model: loading it, and running it on a frame (the run lives in eye_run.cpp).
#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "vz/engine/face_tracker.h"
#include "vz/engine/inference.h"

namespace vz::engine {

struct EyeModel {
  static constexpr size_t kPatchValues = 2 * 3 * 64 * 128;

  ort::Session session;
  std::optional<double> last_t;                                         // t_ms of the previous run
  std::array<float, 4> target = {0.5f, 0.5f, 0.5f, 0.5f};               // buffer of input "t"
  std::vector<float> patches = std::vector<float>(kPatchValues, 0.0f);  // buffer of input "x"
  double last_total_ms = 0.0;
  double last_model_ms = 0.0;
  float strength = 0.0f;
  bool has_t = false;     // the model has an input named exactly "t"
  bool has_flow = false;  // the model has an output named exactly "flow"

  // Moves the gaze of the face in an RGBA frame towards the camera, in place. `amount` is the
  // slider value / 100 (clamped to 0..1); `t_ms` the frame's time, which drives a 90 ms ramp of
  // the strength that also falls when an eye closes, the head turns or there are no landmarks.
  // Landmarks with a non-finite point the run would read count as none. An error (a frame buffer
  // shorter than width x height x 4, the run, an output missing, not f32 or too short) leaves the
  // frame unchanged: every output is read before the first pixel is written.
  [[nodiscard]] Result<void> run(std::span<uint8_t> pixels, uint64_t width, uint64_t height,
                                 const FaceLandmarks* landmarks, float amount, double t_ms);
};

// Opens the model on the provider; when that fails, writes one line naming the provider and opens it
// on the CPU without a cache folder, whose error is returned if it fails too.
[[nodiscard]] Result<EyeModel> load_eye_model(const std::filesystem::path& model, ExecProvider provider,
                                              const std::optional<std::filesystem::path>& cache_root);

}  // namespace vz::engine
