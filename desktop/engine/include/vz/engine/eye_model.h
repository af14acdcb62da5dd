#pragma once
// The eye-contact model as loaded; running it belongs to the eye step.
#include <array>
#include <filesystem>
#include <optional>
#include <vector>

#include "vz/engine/inference.h"

namespace vz::engine {

struct EyeModel {
  static constexpr size_t kPatchValues = 2 * 3 * 64 * 128;

  ort::Session session;
  std::optional<double> last_t;                      // t_ms of the previous run
  std::array<float, 4> target = {0.5f, 0.5f, 0.5f, 0.5f};  // buffer of input "t"
  std::vector<float> patches = std::vector<float>(kPatchValues, 0.0f);  // buffer of input "x"
  double last_total_ms = 0.0;
  double last_model_ms = 0.0;
  float strength = 0.0f;
  bool has_t = false;     // the model has an input named exactly "t"
  bool has_flow = false;  // the model has an output named exactly "flow"
};

// Opens the model on the provider; when that fails, writes one line naming the provider and opens it
// on the CPU without a cache folder, whose error is returned if it fails too.
[[nodiscard]] Result<EyeModel> load_eye_model(const std::filesystem::path& model, ExecProvider provider,
                                              const std::optional<std::filesystem::path>& cache_root);

}  // namespace vz::engine
