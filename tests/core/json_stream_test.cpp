#include <gtest/gtest.h>

#include <cmath>

#include "vz/core/json.h"

namespace vz::core {
namespace {

// Writes `value` through the stream piece by piece, as a record writer would.
void stream(JsonStream& out, const Json& value) {
  if (value.is_object()) {
    out.begin_object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      out.key(it.key());
      stream(out, it.value());
    }
    out.end_object();
  } else if (value.is_array()) {
    out.begin_array();
    for (const Json& item : value) stream(out, item);
    out.end_array();
  } else if (value.is_string()) {
    out.value(value.get<std::string>());
  } else if (value.is_boolean()) {
    out.value(value.get<bool>());
  } else if (value.is_number_unsigned()) {
    out.value(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    out.value(value.get<std::int64_t>());
  } else if (value.is_number_float()) {
    out.value(value.get<double>());
  } else {
    out.value(nullptr);
  }
}

TEST(JsonStream, WritesWhatTheTreeWritersWrite) {
  auto sample = parse_json(R"({"a": {}, "b": [], "c": [1, -2, 3.5, "x\n\"", null, true,
      {"d": [[], {}, [{"e": 1e300}]]}], "f": {"g": {"h": 0.1}}, "": "é"})");
  ASSERT_TRUE(sample);
  for (const Json& value : {*sample, Json(5), Json::object(), Json::array({1})}) {
    SCOPED_TRACE(to_compact_json(value));
    JsonStream pretty(JsonStream::Form::kPretty);
    stream(pretty, value);
    EXPECT_EQ(std::move(pretty).take(), to_pretty_json(value));
    JsonStream compact(JsonStream::Form::kCompact);
    stream(compact, value);
    EXPECT_EQ(std::move(compact).take(), to_compact_json(value));
  }
}

TEST(JsonStream, WholeValuesNestAtTheirDepth) {
  Json inner = Json::object({{"x", Json::array({1, 2})}});
  JsonStream out(JsonStream::Form::kPretty);
  out.begin_object().key("a").value(inner).key("b").value_f32(0.1f).key("c").value_f32(NAN);
  out.key("d").value(std::optional<std::string>()).key("e").value(std::optional<std::string>("s"));
  out.end_object();
  Json tree = Json::object({{"a", inner}, {"b", json_f32(0.1f)}, {"c", nullptr}, {"d", nullptr}, {"e", "s"}});
  EXPECT_EQ(std::move(out).take(), to_pretty_json(tree));
}

}  // namespace
}  // namespace vz::core
