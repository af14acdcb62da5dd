#pragma once
// An 8-bit weight copy of a model file: every MatMul whose second input is a constant 2-D float
// weight becomes DynamicQuantizeLinear of its activations, MatMulInteger with the weight in int8
// (symmetric in seven bits' range, one scale per output column, zero points 0) and a float
// rescale, which ONNX Runtime fuses into one integer kernel. Every other node, initializer and
// field of the model is copied byte for byte, so the copy computes the same function up to the
// rounding of those weights.
//
// Works on the protocol-buffer bytes directly (no ONNX library); the model is outside data and
// every length is checked. Runs on the caller's thread; a large model takes about a second.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "vz/voices/errors.h"

namespace vz::voices {

struct Int8Copy {
  std::string bytes;          // the new model file
  std::size_t quantized = 0;  // weights now held in 8 bits
};

// The copy of a model held in memory; a model without such a MatMul gives quantized 0 and its own
// bytes back.
[[nodiscard]] Result<Int8Copy> int8_weight_copy(std::span<const std::uint8_t> model);

// Reads `model`, writes its copy to `copy` (whole or not at all; the original is only read) and
// answers how many weights went to 8 bits. Writes nothing when there is none.
[[nodiscard]] Result<std::size_t> write_int8_weight_copy(const std::filesystem::path& model,
                                                         const std::filesystem::path& copy);

}  // namespace vz::voices
