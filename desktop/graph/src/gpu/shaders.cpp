// The GPU sink's shader texts as compiled, and how a shader that did not compile is reported.
#include "vz/graph/gpu.h"

#include <shaderc/shaderc.h>

#include <algorithm>
#include <cstdio>

#include "gpu_shader_texts.h"
#include "vz/graph/face.h"

namespace vz::graph {

const std::array<uint16_t, 9> kLidUpPoints = {263, 466, 388, 387, 386, 385, 384, 398, 362};
const std::array<uint16_t, 9> kLidLoPoints = {263, 249, 390, 373, 374, 380, 381, 382, 362};

std::string lid_glsl(std::string_view name, std::span<const uint16_t, 9> indices) {
  const CanonicalFace& face = canonical_face();
  std::string points;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const uint16_t index = std::min<uint16_t>(indices[i], kMeshPointCount - 1);
    char buf[64];
    std::snprintf(buf, sizeof buf, "vec2(%.4f, %.4f)", face.points[index].x, face.points[index].y);
    if (i > 0) points += ", ";
    points += buf;
  }
  return "const vec2 " + std::string(name) + "[9] = vec2[9](" + points + ");\n";
}

std::string shader_failure_text(std::string_view module, std::string_view entry, std::optional<int> status,
                                std::string_view message) {
  std::string why(message);
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
  if (why.empty()) {
    switch (status.value_or(shaderc_compilation_status_null_result_object)) {
      case shaderc_compilation_status_invalid_stage: why = "the compiler couldn't tell the shader stage"; break;
      case shaderc_compilation_status_compilation_error: why = "the compiler gave no reason"; break;
      case shaderc_compilation_status_internal_error: why = "the compiler failed inside (out of memory?)"; break;
      case shaderc_compilation_status_null_result_object: why = "out of memory for the compiler's result"; break;
      case shaderc_compilation_status_invalid_assembly: why = "invalid assembly"; break;
      case shaderc_compilation_status_validation_error: why = "the compiled code didn't validate"; break;
      case shaderc_compilation_status_transformation_error: why = "the compiler's optimiser failed"; break;
      case shaderc_compilation_status_configuration_error: why = "the compiler's options were refused"; break;
      default: why = "the compiler's status " + std::to_string(*status); break;
    }
  }
  return "shader " + std::string(module) + " (" + std::string(entry) + "): " + why;
}

std::string_view shader_prelude() { return shader_texts::kPrelude; }
std::string_view shader_passes_body() { return shader_texts::kPasses; }
std::string_view shader_final_body() { return shader_texts::kFinal; }

std::string passes_shader_text() { return std::string(shader_prelude()) + std::string(shader_passes_body()); }

std::string final_shader_text() {
  return std::string(shader_prelude()) + lid_glsl("LID_UP", kLidUpPoints) + lid_glsl("LID_LO", kLidLoPoints) +
         std::string(shader_final_body());
}

}  // namespace vz::graph
