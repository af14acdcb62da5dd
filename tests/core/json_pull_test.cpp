// The token-by-token reader: every member in document order, repeated keys included, typed reads
// that refuse null for numbers, and records in their object and array forms.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "vz/core/json.h"

namespace vz::core {
namespace {

// Walks a whole value, writing what it meets: keys with the byte they start at, scalars compact.
std::string walk(JsonPull& in) {
  const auto kind = in.peek();
  if (!kind) return "!";
  std::string out;
  if (*kind == JsonPull::Kind::kObject) {
    in.begin_object();
    out = "{";
    std::string key;
    while (in.next_key(key)) {
      out += key + "@" + std::to_string(in.token_start()) + "=";
      out += walk(in) + ";";
    }
    return out + "}";
  }
  if (*kind == JsonPull::Kind::kArray) {
    in.begin_array();
    out = "[";
    while (in.next_item()) out += walk(in) + ";";
    return out + "]";
  }
  Json scalar;
  return in.read_scalar(scalar) ? to_compact_json(scalar) : "!";
}

TEST(JsonPull, GivesEveryMemberInDocumentOrderRepeatedKeysIncluded) {
  JsonPull in(R"( {"b": 1, "a": [true, null, {}], "b": "x"} )");
  EXPECT_EQ(walk(in), R"({b@2=1;a@10=[true;null;{};];b@33="x";})");
  EXPECT_TRUE(in.finish());
}

TEST(JsonPull, KeepsTheFirstSyntaxFaultAsParseJsonWouldReportIt) {
  for (std::string_view text : {R"({"a":1 "b":2})", "[1,]", "{\"a\":[1,2]", "[{}{}]", "\"\xff\""}) {
    SCOPED_TRACE(text);
    JsonPull in(text);
    walk(in);
    EXPECT_FALSE(in.finish());
    ASSERT_TRUE(in.error());
    EXPECT_EQ(in.error()->message, parse_json(text).error().message);
  }
}

TEST(JsonPull, SkipsWholeValuesAndStopsAtTheDepthLimit) {
  JsonPull in(R"([{"deep":[[1,{"x":"y"}],[]]}, 2])");
  ASSERT_TRUE(in.begin_array());
  ASSERT_TRUE(in.next_item());
  EXPECT_TRUE(in.skip_value());
  ASSERT_TRUE(in.next_item());
  std::uint32_t two = 0;
  EXPECT_TRUE(pull_json_value(in, two));
  EXPECT_EQ(two, 2u);
  EXPECT_FALSE(in.next_item());
  EXPECT_TRUE(in.finish());

  const std::string deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  JsonPull too_deep(deep);
  EXPECT_FALSE(too_deep.skip_value());
  EXPECT_EQ(too_deep.error()->message, parse_json(deep).error().message);
}

TEST(JsonPull, TypedReadsNameWhatTheyFoundAndWhere) {
  struct Row {
    std::string text;
    std::function<bool(JsonPull&)> read;
    std::string error;  // empty: reads
  };
  double number = 0;
  float single = 0;
  std::uint32_t count = 0;
  std::uint64_t version = 0;
  bool flag = false;
  std::string text;
  std::optional<double> maybe;
  std::vector<std::string> texts;
  std::map<std::string, double> numbers;
  const auto numbers_read = [&](JsonPull& in) {
    return pull_json_map(in, numbers, [](JsonPull& reader, double& value) { return pull_json_value(reader, value); });
  };
  const Row rows[] = {
      {" null", [&](JsonPull& in) { return pull_json_value(in, number); },
       "invalid type: null, expected f64 at line 1 column 2"},
      {"null", [&](JsonPull& in) { return pull_json_value(in, single); },
       "invalid type: null, expected f32 at line 1 column 1"},
      {"2.0", [&](JsonPull& in) { return pull_json_value(in, count); },
       "invalid type: floating point `2.0`, expected u32 at line 1 column 1"},
      {"4294967296", [&](JsonPull& in) { return pull_json_value(in, count); },
       "invalid value: integer `4294967296`, expected u32 at line 1 column 1"},
      {"18446744073709551615", [&](JsonPull& in) { return pull_json_value(in, version); }, ""},
      {"0", [&](JsonPull& in) { return pull_json_value(in, flag); },
       "invalid type: integer `0`, expected a boolean at line 1 column 1"},
      {"{}", [&](JsonPull& in) { return pull_json_value(in, text); },
       "invalid type: map, expected a string at line 1 column 1"},
      {"[1]", [&](JsonPull& in) { return pull_json_value(in, number); },
       "invalid type: sequence, expected f64 at line 1 column 1"},
      {"null", [&](JsonPull& in) { return pull_json_value(in, maybe); }, ""},
      {"\n [\"a\", 1]", [&](JsonPull& in) { return pull_json_value(in, texts); },
       "invalid type: integer `1`, expected a string at line 2 column 8"},
      {R"({"b":1,"a":2,"b":3})", numbers_read, ""},
      {"[]", numbers_read, "invalid type: sequence, expected a map at line 1 column 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    JsonPull in(row.text);
    const bool read = row.read(in);
    if (row.error.empty()) {
      EXPECT_TRUE(read && in.finish()) << in.error()->message;
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(in.error()->message, row.error);
    }
  }
  EXPECT_FALSE(maybe);
  EXPECT_EQ(version, 18446744073709551615u);
  EXPECT_EQ(numbers, (std::map<std::string, double>{{"a", 2}, {"b", 3}}));
}

TEST(JsonPull, ReadsRecordsAsObjectsOrArraysOfTheirFields) {
  static constexpr std::array<std::string_view, 3> kKeys{"id", "size", "tag"};
  const PullRecordShape shape{"Item", kKeys, 0b011};
  struct Item {
    std::string id;
    std::uint32_t size = 0;
    std::string tag = "none";
  };
  struct Row {
    std::string text;
    std::string error;  // empty: reads as id "a", size 2
  };
  const Row rows[] = {
      {R"({"tag":"none","size":2,"other":{"x":[1]},"id":"a"})", ""},
      {R"(["a",2])", ""},
      {R"(["a",2,"none"])", ""},
      {R"({"id":"a"})", "missing field `size` at line 1 column 10"},
      {R"({"id":"a","size":2,"id":"b"})", "duplicate field `id` at line 1 column 20"},
      {R"(["a"])", "invalid length 1, expected struct Item with 3 elements at line 1 column 5"},
      {R"(["a",2,"t",4,5])", "invalid length 5, expected struct Item with 3 elements at line 1 column 15"},
      {R"("a")", "invalid type: string \"a\", expected struct Item at line 1 column 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Item item;
    JsonPull in(row.text);
    const bool read = pull_json_record(in, shape, [&](std::size_t field) {
      switch (field) {
        case 0: return pull_json_value(in, item.id);
        case 1: return pull_json_value(in, item.size);
        default: return pull_json_value(in, item.tag);
      }
    });
    if (row.error.empty()) {
      ASSERT_TRUE(read && in.finish()) << in.error()->message;
      EXPECT_EQ(item.id, "a");
      EXPECT_EQ(item.size, 2u);
      EXPECT_EQ(item.tag, "none");
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(in.error()->message, row.error);
    }
  }
}

}  // namespace
}  // namespace vz::core
