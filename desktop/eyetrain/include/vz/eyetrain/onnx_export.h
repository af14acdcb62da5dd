#pragma once
// Writing trained eye-network weights into the inference model: the shipped eye_template.onnx is
// copied byte for byte and only the raw float data of its 30 weight initializers is overwritten,
// found by name through a walk of the protocol-buffer wire format (ModelProto.graph ->
// GraphProto.initializer -> TensorProto.name / raw_data). Each normalisation is folded into the
// convolution before it. No protobuf or ONNX library is involved; the template is outside input, so
// every length is checked against the buffer.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "vz/core/proto_wire.h"
#include "vz/eyetrain/eye_net.h"

namespace vz::eyetrain {

inline constexpr std::size_t kExportedTensors = 30;

// The wire-format reader the walk uses (shared with the other model editors).
using core::ProtoField;
using core::read_varint;
using core::scan_proto_fields;

// The exported tensors by name: the convolutions of every stage with their normalisations folded in,
// and the output layer as trained.
[[nodiscard]] std::expected<std::map<std::string, std::vector<float>>, std::string> folded_eye_tensors(
    const std::map<std::string, Tensor>& params, const WeightMap& weights);
// The bytes of the new model (always the template's length).
[[nodiscard]] std::expected<std::string, std::string> export_eye_onnx(const std::map<std::string, Tensor>& params,
                                                                      const WeightMap& weights,
                                                                      const std::filesystem::path& template_path);

}  // namespace vz::eyetrain
