#include "vz/eyetrain/onnx_export.h"

#include <cmath>
#include <cstring>

#include "vz/core/files.h"
#include "vz/core/utf8_text.h"

namespace vz::eyetrain {

namespace {

constexpr std::uint64_t kModelGraph = 7;
constexpr std::uint64_t kGraphInitializer = 5;
constexpr std::uint64_t kTensorName = 8;
constexpr std::uint64_t kTensorRawData = 9;
constexpr int kLengthDelimited = 2;
// The upper bound of a model file we read whole: far above the template's few megabytes.
constexpr std::size_t kMaxTemplateBytes = 256u << 20;

std::string join(std::string_view a, std::string_view b) { return std::string(a) + "." + std::string(b); }

struct ByteRange {
  std::size_t start;
  std::size_t end;
};

// name -> raw_data range of every initializer that has both; the later of two namesakes counts.
std::expected<std::map<std::string, ByteRange>, std::string> initializer_data(std::span<const std::uint8_t> model) {
  std::map<std::string, ByteRange> found;
  auto fields = scan_proto_fields(model, 0, model.size());
  if (!fields) return std::unexpected(fields.error());
  for (const ProtoField& graph : *fields) {
    if (graph.number != kModelGraph || graph.wire_type != kLengthDelimited) continue;
    auto graph_fields = scan_proto_fields(model, graph.start, graph.end);
    if (!graph_fields) return std::unexpected(graph_fields.error());
    for (const ProtoField& init : *graph_fields) {
      if (init.number != kGraphInitializer || init.wire_type != kLengthDelimited) continue;
      auto tensor_fields = scan_proto_fields(model, init.start, init.end);
      if (!tensor_fields) return std::unexpected(tensor_fields.error());
      std::optional<std::string> name;
      std::optional<ByteRange> raw;
      for (const ProtoField& f : *tensor_fields) {
        if (f.wire_type != kLengthDelimited) continue;
        if (f.number == kTensorName) {
          name = core::lossy_utf8(
              std::string_view(reinterpret_cast<const char*>(model.data() + f.start), f.end - f.start));
        } else if (f.number == kTensorRawData) {
          raw = ByteRange{f.start, f.end};
        }
      }
      if (name && raw) found.insert_or_assign(*name, *raw);
    }
  }
  return found;
}

}  // namespace

std::expected<std::map<std::string, std::vector<float>>, std::string> folded_eye_tensors(
    const std::map<std::string, Tensor>& params, const WeightMap& weights) {
  std::map<std::string, std::vector<float>> host;
  for (const auto& [name, t] : params) {
    auto values = to_floats(t);
    if (!values) return std::unexpected(name + ": " + values.error());
    host.emplace(name, std::move(*values));
  }
  const auto param = [&](const std::string& name) -> std::expected<const std::vector<float>*, std::string> {
    const auto it = host.find(name);
    if (it == host.end()) return std::unexpected("no parameter " + name);
    return &it->second;
  };

  std::map<std::string, std::vector<float>> exported;
  for (const EyeLayer& layer : EYE_LAYERS) {
    const auto channels = static_cast<std::size_t>(layer.out_channels);
    for (const auto& [conv, norm] : {std::pair{0, 1}, std::pair{3, 4}}) {
      const std::string conv_name = block_name(layer.name, conv);
      const std::string norm_name = block_name(layer.name, norm);
      auto w = param(join(conv_name, "weight"));
      if (!w) return std::unexpected(w.error());
      auto b = param(join(conv_name, "bias"));
      if (!b) return std::unexpected(b.error());
      auto gamma = param(join(norm_name, "weight"));
      if (!gamma) return std::unexpected(gamma.error());
      auto beta = param(join(norm_name, "bias"));
      if (!beta) return std::unexpected(beta.error());
      const std::string mean_name = join(norm_name, "running_mean");
      const std::string var_name = join(norm_name, "running_var");
      const auto mean = weights.find(mean_name);
      if (mean == weights.end()) return std::unexpected("no tensor " + mean_name);
      const auto var = weights.find(var_name);
      if (var == weights.end()) return std::unexpected("no tensor " + var_name);
      for (const std::vector<float>* v : {*b, *gamma, *beta, &mean->second.values, &var->second.values}) {
        if (v->size() < channels) {
          return std::unexpected(conv_name + ": a normalisation vector of " + std::to_string(v->size()) +
                                 " values for " + std::to_string(channels) + " channels");
        }
      }
      std::vector<float> scaled = **w;
      std::vector<float> bias(channels);
      const std::size_t per_channel = scaled.size() / channels;
      for (std::size_t o = 0; o < channels; ++o) {
        const float s = (**gamma)[o] / std::sqrt(var->second.values[o] + 1e-5f);
        for (std::size_t k = 0; k < per_channel; ++k) scaled[o * per_channel + k] *= s;
        bias[o] = s * ((**b)[o] - mean->second.values[o]) + (**beta)[o];
      }
      exported[join(conv_name, "weight")] = std::move(scaled);
      exported[join(conv_name, "bias")] = std::move(bias);
    }
  }
  for (const char* name : {"out.weight", "out.bias"}) {
    auto v = param(name);
    if (!v) return std::unexpected(v.error());
    exported[name] = **v;
  }
  return exported;
}

std::expected<std::string, std::string> export_eye_onnx(const std::map<std::string, Tensor>& params,
                                                        const WeightMap& weights,
                                                        const std::filesystem::path& template_path) {
  auto model = core::read_file_capped(template_path, kMaxTemplateBytes);
  if (!model) return std::unexpected("reading " + template_path.string() + ": " + model.error().message());
  auto exported = folded_eye_tensors(params, weights);
  if (!exported) return std::unexpected(exported.error());
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(model->data()), model->size());
  auto initializers = initializer_data(bytes);
  if (!initializers) return std::unexpected(initializers.error());

  std::string out = *model;
  for (const auto& [name, values] : *exported) {
    const auto it = initializers->find(name);
    if (it == initializers->end()) return std::unexpected("the template has no initializer " + name);
    const std::size_t room = it->second.end - it->second.start;
    if (room != values.size() * sizeof(float)) {
      return std::unexpected(name + ": template holds " + std::to_string(room / sizeof(float)) + " floats, given " +
                             std::to_string(values.size()));
    }
    std::memcpy(out.data() + it->second.start, values.data(), room);
  }
  if (exported->size() != kExportedTensors) {
    return std::unexpected(std::to_string(exported->size()) + " tensors given, the model has " +
                           std::to_string(kExportedTensors));
  }
  return out;
}

}  // namespace vz::eyetrain
