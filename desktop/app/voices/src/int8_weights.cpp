#include "vz/voices/int8_weights.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "vz/core/atomic_write.h"
#include "vz/core/files.h"
#include "vz/core/proto_wire.h"
#include "vz/core/utf8_text.h"

namespace vz::voices {
namespace {

using core::ProtoField;

// Field numbers of the ONNX messages we walk or write.
constexpr std::uint64_t kModelGraph = 7;
constexpr std::uint64_t kGraphNode = 1;
constexpr std::uint64_t kGraphInitializer = 5;
constexpr std::uint64_t kGraphInput = 11;
constexpr std::uint64_t kValueInfoName = 1;
constexpr std::uint64_t kNodeInput = 1;
constexpr std::uint64_t kNodeOutput = 2;
constexpr std::uint64_t kNodeName = 3;
constexpr std::uint64_t kNodeOpType = 4;
constexpr std::uint64_t kNodeAttribute = 5;
constexpr std::uint64_t kNodeDomain = 7;
constexpr std::uint64_t kTensorDims = 1;
constexpr std::uint64_t kTensorDataType = 2;
constexpr std::uint64_t kTensorName = 8;
constexpr std::uint64_t kTensorRawData = 9;
constexpr std::uint64_t kAttributeName = 1;
constexpr std::uint64_t kAttributeInt = 3;
constexpr std::uint64_t kAttributeType = 20;
constexpr std::uint64_t kAttributeTypeInt = 2;
constexpr std::uint64_t kFloat = 1;
constexpr std::uint64_t kInt8 = 3;
// A voice model file is a few hundred megabytes; this bounds what a broken file makes us read.
constexpr std::size_t kMaxModelBytes = std::size_t{4} << 30;

using Bytes = std::span<const std::uint8_t>;

std::string text_of(Bytes buffer, const ProtoField& f) {
  return std::string(reinterpret_cast<const char*>(buffer.data() + f.start), f.end - f.start);
}

std::string_view whole(Bytes buffer, const ProtoField& f) {
  return {reinterpret_cast<const char*>(buffer.data() + f.tag_start), f.end - f.tag_start};
}

struct Weight {
  std::vector<int64_t> dims;
  std::uint64_t data_type = 0;
  std::optional<ProtoField> raw;
};

struct Node {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::string op_type;
  std::string domain;
};

Result<Weight> read_weight(Bytes buffer, const ProtoField& tensor, std::string& name) {
  auto fields = core::scan_proto_fields(buffer, tensor.start, tensor.end);
  if (!fields) return fail("initializer: " + fields.error());
  Weight w;
  for (const ProtoField& f : *fields) {
    if (f.number == kTensorName && f.wire_type == core::kWireLengthDelimited) name = text_of(buffer, f);
    if (f.number == kTensorRawData && f.wire_type == core::kWireLengthDelimited) w.raw = f;
    if (f.number == kTensorDataType && f.wire_type == core::kWireVarint) {
      std::size_t p = f.start;
      auto v = core::read_varint(buffer, p);
      if (!v) return fail("initializer: " + v.error());
      w.data_type = *v;
    }
    if (f.number == kTensorDims) {
      std::size_t p = f.start;
      while (p < f.end) {  // packed: a run of varints; unpacked: one
        auto v = core::read_varint(buffer, p);
        if (!v) return fail("initializer: " + v.error());
        w.dims.push_back(static_cast<int64_t>(*v));
        if (f.wire_type == core::kWireVarint) break;
      }
    }
  }
  return w;
}

Result<Node> read_node(Bytes buffer, const ProtoField& node) {
  auto fields = core::scan_proto_fields(buffer, node.start, node.end);
  if (!fields) return fail("node: " + fields.error());
  Node n;
  for (const ProtoField& f : *fields) {
    if (f.wire_type != core::kWireLengthDelimited) continue;
    if (f.number == kNodeInput) n.inputs.push_back(text_of(buffer, f));
    if (f.number == kNodeOutput) n.outputs.push_back(text_of(buffer, f));
    if (f.number == kNodeOpType) n.op_type = text_of(buffer, f);
    if (f.number == kNodeDomain) n.domain = text_of(buffer, f);
  }
  return n;
}

std::string tensor_bytes(const std::string& name, std::uint64_t data_type, std::span<const int64_t> dims,
                         std::string_view raw) {
  std::string t;
  for (int64_t d : dims) core::append_varint_field(t, kTensorDims, static_cast<std::uint64_t>(d));
  core::append_varint_field(t, kTensorDataType, data_type);
  core::append_bytes_field(t, kTensorName, name);
  core::append_bytes_field(t, kTensorRawData, raw);
  return t;
}

std::string node_bytes(std::initializer_list<std::string> inputs, std::initializer_list<std::string> outputs,
                       std::string_view op_type, std::optional<std::uint64_t> cast_to = std::nullopt) {
  std::string n;
  for (const std::string& in : inputs) core::append_bytes_field(n, kNodeInput, in);
  for (const std::string& out : outputs) core::append_bytes_field(n, kNodeOutput, out);
  core::append_bytes_field(n, kNodeOpType, op_type);
  if (cast_to) {
    std::string a;
    core::append_bytes_field(a, kAttributeName, "to");
    core::append_varint_field(a, kAttributeInt, *cast_to);
    core::append_varint_field(a, kAttributeType, kAttributeTypeInt);
    core::append_bytes_field(n, kNodeAttribute, a);
  }
  return n;
}

// The int8 weight, its per-column scales and zero points, as initializer messages. The weight uses
// seven bits' range (-63..63): without VNNI, x86's integer kernel adds pairs of u8 x s8 products in
// 16 bits with saturation, and 2 x 255 x 127 overflows it (the copy's features came out 40 % off);
// 2 x 255 x 63 fits.
constexpr float kWeightLevels = 63.0f;

std::string quantized_initializers(const std::string& prefix, Bytes raw, int64_t rows, int64_t cols) {
  std::vector<float> w(static_cast<std::size_t>(rows * cols));
  std::memcpy(w.data(), raw.data(), w.size() * sizeof(float));
  std::vector<float> scale(static_cast<std::size_t>(cols), 0.0f);
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < cols; ++c) scale[c] = std::max(scale[c], std::fabs(w[r * cols + c]));
  }
  for (float& s : scale) s = std::max(s, 1e-12f) / kWeightLevels;
  std::string q(w.size(), '\0');
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < cols; ++c) {
      const float v = std::clamp(std::nearbyint(w[r * cols + c] / scale[c]), -kWeightLevels, kWeightLevels);
      q[r * cols + c] = static_cast<char>(static_cast<int8_t>(v));
    }
  }
  const int64_t wdims[] = {rows, cols};
  const int64_t cdims[] = {cols};
  std::string out;
  core::append_bytes_field(out, kGraphInitializer, tensor_bytes(prefix + "w", kInt8, wdims, q));
  core::append_bytes_field(out, kGraphInitializer,
                           tensor_bytes(prefix + "scale", kFloat, cdims,
                                        {reinterpret_cast<const char*>(scale.data()), scale.size() * sizeof(float)}));
  core::append_bytes_field(
      out, kGraphInitializer,
      tensor_bytes(prefix + "zero", kInt8, cdims, std::string(static_cast<std::size_t>(cols), '\0')));
  return out;
}

Result<std::string> rewrite_graph(Bytes buffer, const ProtoField& graph, std::size_t& quantized) {
  auto fields = core::scan_proto_fields(buffer, graph.start, graph.end);
  if (!fields) return fail("graph: " + fields.error());
  std::map<std::string, Weight> weights;
  std::set<std::string> names;         // every tensor name in the graph, so ours don't clash
  std::set<std::string> graph_inputs;  // an initializer named here can be fed by the caller
  std::map<std::string, int> uses;
  std::vector<std::optional<Node>> nodes(fields->size());
  for (std::size_t i = 0; i < fields->size(); ++i) {
    const ProtoField& f = (*fields)[i];
    if (f.wire_type != core::kWireLengthDelimited) continue;
    if (f.number == kGraphInitializer) {
      std::string name;
      auto w = read_weight(buffer, f, name);
      if (!w) return std::unexpected(w.error());
      names.insert(name);
      weights.insert_or_assign(name, std::move(*w));
    } else if (f.number == kGraphNode) {
      auto n = read_node(buffer, f);
      if (!n) return std::unexpected(n.error());
      for (const std::string& in : n->inputs) ++uses[in];
      names.insert(n->outputs.begin(), n->outputs.end());
      nodes[i] = std::move(*n);
    } else if (f.number == kGraphInput) {
      auto info = core::scan_proto_fields(buffer, f.start, f.end);
      if (!info) return fail("graph input: " + info.error());
      for (const ProtoField& g : *info) {
        if (g.number == kValueInfoName && g.wire_type == core::kWireLengthDelimited) {
          graph_inputs.insert(text_of(buffer, g));
          names.insert(text_of(buffer, g));
        }
      }
    }
  }
  // The weights a MatMul can take in 8 bits: float, 2-D, held whole in raw_data, not replaceable
  // by a caller's input.
  const auto eligible = [&](const Node& n) -> const Weight* {
    if (n.op_type != "MatMul" || !(n.domain.empty() || n.domain == "ai.onnx") || n.inputs.size() != 2 ||
        n.outputs.size() != 1 || graph_inputs.contains(n.inputs[1])) {
      return nullptr;
    }
    const auto it = weights.find(n.inputs[1]);
    if (it == weights.end()) return nullptr;
    const Weight& w = it->second;
    if (w.data_type != kFloat || w.dims.size() != 2 || w.dims[0] <= 0 || w.dims[1] <= 0 || !w.raw) return nullptr;
    const auto count = static_cast<std::uint64_t>(w.dims[0]) * static_cast<std::uint64_t>(w.dims[1]);
    if (w.dims[0] > (int64_t{1} << 31) || w.dims[1] > (int64_t{1} << 31) || count * 4 != w.raw->end - w.raw->start) {
      return nullptr;
    }
    return &w;
  };
  std::map<std::string, std::string> prefix_of;  // weight name -> prefix of its 8-bit tensors
  std::map<std::string, int> quantized_uses;
  for (const auto& n : nodes) {
    if (n && eligible(*n)) ++quantized_uses[n->inputs[1]];
  }
  const auto fresh = [&](const std::string& want) -> Result<std::string> {
    if (names.contains(want)) return fail("the model already has a tensor named " + core::lossy_utf8(want));
    names.insert(want);
    return want;
  };
  std::string out;
  std::string added;
  for (std::size_t i = 0; i < fields->size(); ++i) {
    const ProtoField& f = (*fields)[i];
    if (f.wire_type == core::kWireLengthDelimited && f.number == kGraphInitializer) {
      std::string name;
      auto w = read_weight(buffer, f, name);
      if (!w) return std::unexpected(w.error());
      // A weight every user of which now reads its 8-bit form is left out.
      if (quantized_uses.contains(name) && quantized_uses[name] == uses[name]) continue;
      out.append(whole(buffer, f));
      continue;
    }
    const Weight* w = nodes[i] ? eligible(*nodes[i]) : nullptr;
    if (!w) {
      out.append(whole(buffer, f));
      continue;
    }
    const Node& n = *nodes[i];
    const std::string& weight = n.inputs[1];
    if (!prefix_of.contains(weight)) {
      auto prefix = fresh("vz_q8_" + std::to_string(prefix_of.size()) + "_");
      if (!prefix) return std::unexpected(prefix.error());
      for (const char* part : {"w", "scale", "zero"}) {
        if (auto r = fresh(*prefix + part); !r) return std::unexpected(r.error());
      }
      prefix_of[weight] = *prefix;
      added += quantized_initializers(*prefix, buffer.subspan(w->raw->start, w->raw->end - w->raw->start), w->dims[0],
                                      w->dims[1]);
      ++quantized;
    }
    const std::string& p = prefix_of[weight];
    auto k = fresh("vz_q8_node_" + std::to_string(i) + "_");
    if (!k) return std::unexpected(k.error());
    for (const char* part : {"a", "a_scale", "a_zero", "i32", "f32", "s"}) {
      if (auto r = fresh(*k + part); !r) return std::unexpected(r.error());
    }
    core::append_bytes_field(
        out, kGraphNode, node_bytes({n.inputs[0]}, {*k + "a", *k + "a_scale", *k + "a_zero"}, "DynamicQuantizeLinear"));
    core::append_bytes_field(out, kGraphNode,
                             node_bytes({*k + "a", p + "w", *k + "a_zero", p + "zero"}, {*k + "i32"}, "MatMulInteger"));
    core::append_bytes_field(out, kGraphNode, node_bytes({*k + "i32"}, {*k + "f32"}, "Cast", kFloat));
    core::append_bytes_field(out, kGraphNode, node_bytes({*k + "a_scale", p + "scale"}, {*k + "s"}, "Mul"));
    core::append_bytes_field(out, kGraphNode, node_bytes({*k + "f32", *k + "s"}, {n.outputs[0]}, "Mul"));
  }
  return out + added;
}

}  // namespace

Result<Int8Copy> int8_weight_copy(Bytes model) {
  auto fields = core::scan_proto_fields(model, 0, model.size());
  if (!fields) return fail("model: " + fields.error());
  Int8Copy copy;
  std::string out;
  bool seen_graph = false;
  for (const ProtoField& f : *fields) {
    if (f.number != kModelGraph || f.wire_type != core::kWireLengthDelimited) {
      out.append(whole(model, f));
      continue;
    }
    if (seen_graph) return fail("model: two graphs");
    seen_graph = true;
    auto graph = rewrite_graph(model, f, copy.quantized);
    if (!graph) return std::unexpected(graph.error());
    core::append_bytes_field(out, kModelGraph, *graph);
  }
  if (!seen_graph) return fail("model: no graph");
  copy.bytes = copy.quantized ? std::move(out) : std::string(reinterpret_cast<const char*>(model.data()), model.size());
  return copy;
}

Result<std::size_t> write_int8_weight_copy(const std::filesystem::path& model, const std::filesystem::path& copy) {
  auto bytes = core::read_file_capped(model, kMaxModelBytes);
  if (!bytes) return fail(core::lossy_utf8(model.string()) + ": " + bytes.error().message());
  auto made = int8_weight_copy({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  if (!made) return fail(core::lossy_utf8(model.string()) + ": " + made.error().message);
  if (made->quantized == 0) return 0;
  if (auto w = core::write_atomic(copy, made->bytes, 0644, false); !w) {
    return fail(core::lossy_utf8(copy.string()) + ": " + w.error().message());
  }
  return made->quantized;
}

}  // namespace vz::voices
