#include "vz/eyetrain/onnx_export.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "eye_weights.h"

namespace vz::eyetrain {
namespace {

// --- A hand-made model in the protocol-buffer wire format ----------------------------------------
std::string varint(std::uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}
std::string field(std::uint64_t number, const std::string& payload) {
  return varint(number << 3 | 2) + varint(payload.size()) + payload;
}
std::string raw_floats(std::size_t n, float v) {
  std::vector<float> f(n, v);
  return {reinterpret_cast<const char*>(f.data()), n * 4};
}
std::string initializer(const std::string& name, const std::string& raw) {
  return field(8, name) + field(9, raw) + varint(2 << 3 | 0) + varint(1);  // plus a data_type varint
}

// A template with every exported initializer (raw data of the right size, all 7.0), an extra shape
// constant and a name repeated with the later copy counting.
struct Template {
  std::string bytes;
  std::size_t shape_constant_at = 0;
};
Template make_template(const std::string& skipped = "", std::size_t short_bias = 0) {
  WeightMap w = testing::eye_weights(0.0f);
  std::string graph = field(1, "node-ish");  // a non-initializer field, skipped by number
  for (const auto& [name, stored] : w) {
    if (name.find("running") != std::string::npos || name.ends_with(".1.weight") || name.ends_with(".1.bias") ||
        name.ends_with(".4.weight") || name.ends_with(".4.bias") || name == skipped) {
      continue;
    }
    const std::size_t n = (name == "d1.0.bias" && short_bias) ? short_bias : stored.values.size();
    graph += field(5, initializer(name, raw_floats(n, 7.0f)));
  }
  graph += field(5, initializer("shape", raw_floats(4, 3.0f)));
  Template t;
  t.bytes = field(7, graph) + varint(1 << 3 | 0) + varint(8);  // ir_version after the graph
  t.shape_constant_at = t.bytes.find(raw_floats(4, 3.0f));
  return t;
}

std::filesystem::path write_temp(const std::string& name, const std::string& bytes) {
  const auto path = std::filesystem::temp_directory_path() / ("vz_eyetrain_" + name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::map<std::string, Tensor> params_of(const WeightMap& w) {
  auto net = assemble_eye_net(w, Gradients::kNone);
  EXPECT_TRUE(net.has_value());
  return net ? net->params : std::map<std::string, Tensor>{};
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ProtoScanner, ReadsVarintsAndRefusesBrokenOnes) {
  struct Case {
    std::string bytes;
    std::string error;  // empty: reads `value`
    std::uint64_t value = 0;
  };
  const std::vector<Case> cases = {
      {"\x96\x01", "", 150},
      {std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10), "", ~0ull},
      {std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x03", 10), "", ~0ull},  // only bit 0 of byte 10
      {"\x96", "truncated varint"},
      {std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x80", 10), "bad varint"},
  };
  for (const Case& c : cases) {
    std::size_t pos = 0;
    auto v = read_varint(bytes_of(c.bytes), pos);
    if (c.error.empty()) {
      ASSERT_TRUE(v.has_value()) << v.error();
      EXPECT_EQ(*v, c.value);
    } else {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error(), c.error);
    }
  }
}

TEST(ProtoScanner, FieldsAndTheirFaults) {
  const std::string message = varint(1 << 3 | 0) + varint(300) + field(2, "abc") + varint(3 << 3 | 5) + "wxyz" +
                              varint(4 << 3 | 1) + "12345678";
  auto fields = scan_proto_fields(bytes_of(message), 0, message.size());
  ASSERT_TRUE(fields.has_value()) << fields.error();
  ASSERT_EQ(fields->size(), 4u);
  EXPECT_EQ((*fields)[1].number, 2u);
  EXPECT_EQ(message.substr((*fields)[1].start, (*fields)[1].end - (*fields)[1].start), "abc");
  EXPECT_TRUE(scan_proto_fields(bytes_of(message), 3, 3)->empty());

  struct Case {
    std::string bytes;
    std::size_t end;  // the message's end within the bytes
    std::string error;
  };
  const std::string overlong = varint(2 << 3 | 2) + varint(10) + "abc";
  const std::string crossing = field(2, "abcdef");
  const std::string huge = varint(2 << 3 | 2) + varint(~0ull - 2) + "abc";
  const std::vector<Case> cases = {
      {varint(2 << 3 | 3) + "x", 2, "wire type 3"},
      {overlong, overlong.size(), "message overruns"},
      {crossing, 4, "message overruns"},  // a field running past its message, inside the buffer
      {huge, huge.size(), "message overruns"},
      {std::string("\x08\x96", 2), 2, "truncated varint"},
      {std::string(1 << 20, '\0'), 1 << 20, "field number 0"},  // zeros, as of a file not yet written
  };
  for (const Case& c : cases) {
    auto f = scan_proto_fields(bytes_of(c.bytes), 0, c.end);
    ASSERT_FALSE(f.has_value()) << c.error;
    EXPECT_EQ(f.error(), c.error);
  }
}

TEST(EyeExport, FoldsTheNormalisationsAndKeepsEveryOtherByte) {
  std::mt19937 random(5);
  const WeightMap w = testing::eye_weights(0.1f, &random);
  const Template t = make_template();
  const auto path = write_temp("template.onnx", t.bytes);
  auto model = export_eye_onnx(params_of(w), w, path);
  ASSERT_TRUE(model.has_value()) << model.error();
  EXPECT_EQ(model->size(), t.bytes.size());
  EXPECT_EQ(model->substr(t.shape_constant_at, 16), raw_floats(4, 3.0f));

  // With the identity normalisation the folded weights equal the trained ones up to rounding.
  auto folded = folded_eye_tensors(params_of(w), w);
  ASSERT_TRUE(folded.has_value());
  EXPECT_EQ(folded->size(), kExportedTensors);
  for (const char* name : {"e1.0.weight", "d2.3.bias", "out.weight"}) {
    const auto& want = w.at(name).values;
    const auto& got = folded->at(name);
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < want.size(); i += 37) EXPECT_NEAR(got[i], want[i], 1e-6f) << name << i;
    const std::string raw = raw_floats(0, 0) + std::string(reinterpret_cast<const char*>(got.data()), got.size() * 4);
    EXPECT_NE(model->find(raw), std::string::npos) << name << " is in the model";
  }
}

TEST(EyeExport, FoldingScalesByTheNormalisation) {
  WeightMap w = testing::eye_weights(0.0f);
  w["e1.0.weight"].values.assign(w["e1.0.weight"].values.size(), 1.0f);
  w["e1.0.bias"].values.assign(24, 2.0f);
  w["e1.1.weight"].values.assign(24, 3.0f);
  w["e1.1.bias"].values.assign(24, 0.5f);
  w["e1.1.running_mean"].values.assign(24, 1.0f);
  w["e1.1.running_var"].values.assign(24, 4.0f - 1e-5f);
  auto folded = folded_eye_tensors(params_of(w), w);
  ASSERT_TRUE(folded.has_value());
  // s = 3 / sqrt(4) = 1.5; W' = 1.5; B' = 1.5 * (2 - 1) + 0.5 = 2.
  EXPECT_FLOAT_EQ(folded->at("e1.0.weight")[0], 1.5f);
  EXPECT_FLOAT_EQ(folded->at("e1.0.bias")[23], 2.0f);
}

TEST(EyeExport, RefusesTemplatesThatDontFit) {
  const WeightMap w = testing::eye_weights(0.0f);
  const auto params = params_of(w);
  struct Case {
    std::string what;
    std::string bytes;
    std::string error;
  };
  const std::string no_raw_graph = field(5, field(8, "d1.0.bias") + varint(4 << 3 | 5) + "abcd");  // float_data-like
  const std::vector<Case> cases = {
      {"float data instead of raw data", field(7, no_raw_graph), "the template has no initializer d1.0.bias"},
      {"no graph", varint(1 << 3 | 0) + varint(8), "the template has no initializer d1.0.bias"},
      {"a short tensor", make_template("", 100).bytes, "d1.0.bias: template holds 100 floats, given 24"},
      {"a missing tensor", make_template("out.weight").bytes, "the template has no initializer out.weight"},
      {"a broken graph", field(7, varint(5 << 3 | 3)), "wire type 3"},
  };
  for (const Case& c : cases) {
    auto model = export_eye_onnx(params, w, write_temp("bad.onnx", c.bytes));
    ASSERT_FALSE(model.has_value()) << c.what;
    EXPECT_EQ(model.error(), c.error) << c.what;
  }
  WeightMap no_stats = w;
  no_stats.erase("e3.4.running_var");
  EXPECT_EQ(export_eye_onnx(params, no_stats, write_temp("t.onnx", make_template().bytes)).error(),
            "no tensor e3.4.running_var");
  auto fewer = params;
  fewer.erase("e2.1.bias");
  EXPECT_EQ(export_eye_onnx(fewer, w, write_temp("t.onnx", make_template().bytes)).error(), "no parameter e2.1.bias");
  EXPECT_TRUE(export_eye_onnx(params, w, "/nonexistent/eye_template.onnx").error().starts_with("reading /nonexistent"));
}

}  // namespace
}  // namespace vz::eyetrain
