#include "vz/core/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vz::core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A record shaped like the app's files: members in a fixed order that is not alphabetical,
// nesting, empty containers, every kind of number.
Json sample_record() {
  Json hair = Json::object();
  hair["step"] = "recording";
  hair["recordedS"] = 12.5;
  hair["upload"] = json_f32(0.1f);
  hair["lostFades"] = 3;
  hair["tiles"] = Json::array();

  Json floats = Json::array();
  for (float f : {0.1f, 1e-7f, 3.4028235e38f, 1.0f}) floats.push_back(json_f32(f));

  Json record = Json::object();
  record["enabled"] = true;
  record["camera"] = "cam \"0\" \\ é\n\t/\x01";
  record["hair"] = hair;
  record["onboard"] = nullptr;
  record["floats"] = floats;
  record["doubles"] = Json::array({1.0, 0.00001, 1e-6, 1e15, 1e16, -2.5e20, -0.0});
  record["nonFinite"] = Json::array({kNaN, kInf, -kInf});
  record["integers"] = Json::array({0, -5, std::numeric_limits<std::uint64_t>::max()});
  record["empty"] = Json::object();
  record["jobs"] = Json::array({Json::object(), Json::array()});
  return record;
}

constexpr std::string_view kSamplePretty = R"({
  "enabled": true,
  "camera": "cam \"0\" \\ é\n\t/\u0001",
  "hair": {
    "step": "recording",
    "recordedS": 12.5,
    "upload": 0.1,
    "lostFades": 3,
    "tiles": []
  },
  "onboard": null,
  "floats": [
    0.1,
    1e-7,
    3.4028235e38,
    1.0
  ],
  "doubles": [
    1.0,
    0.00001,
    1e-6,
    1000000000000000.0,
    1e16,
    -2.5e20,
    -0.0
  ],
  "nonFinite": [
    null,
    null,
    null
  ],
  "integers": [
    0,
    -5,
    18446744073709551615
  ],
  "empty": {},
  "jobs": [
    {},
    []
  ]
})";

TEST(JsonWriter, PrettyFormOfANestedRecord) { EXPECT_EQ(to_pretty_json(sample_record()), kSamplePretty); }

TEST(JsonWriter, PrettyFormWithOneSpaceIndent) {
  Json record = Json::object();
  record["camera"] = "cam";
  record["segments"] = Json::array({Json::object({{"name", "call"}, {"cues", Json::array()}})});
  EXPECT_EQ(to_pretty_json(record, 1),
            "{\n \"camera\": \"cam\",\n \"segments\": [\n  {\n   \"name\": \"call\",\n"
            "   \"cues\": []\n  }\n ]\n}");
}

TEST(JsonWriter, CompactFormHasNoWhitespace) {
  Json record = Json::object();
  record["b"] = Json::array({1, 2});
  record["a"] = Json::object({{"x", json_f32(0.1f)}, {"y", kNaN}});
  record["c"] = Json::array();
  record["d"] = "a b";
  EXPECT_EQ(to_compact_json(record), R"({"b":[1,2],"a":{"x":0.1,"y":null},"c":[],"d":"a b"})");
  EXPECT_EQ(to_compact_json(Json::object()), "{}");
  EXPECT_EQ(to_pretty_json(Json("top")), "\"top\"");
}

// Without floats, whose spelling is ours, both writers agree byte for byte with nlohmann's dump:
// an independent check of layout and string escaping.
TEST(JsonWriter, MatchesNlohmannLayoutAndEscaping) {
  std::string every_byte;
  for (int c = 1; c < 0x80; ++c) every_byte.push_back(static_cast<char>(c));
  Json record = Json::object();
  record["z"] = every_byte + "é中😀";
  record["nested"] = Json::object({{"list", Json::array({1, -2, true, nullptr, Json::object()})}});
  record["empty"] = Json::array();
  record[every_byte] = "key with every byte";
  EXPECT_EQ(to_pretty_json(record), record.dump(2));
  EXPECT_EQ(to_compact_json(record), record.dump());
}

TEST(JsonWriter, WritesInvalidUtf8AsReplacementCharacter) {
  EXPECT_EQ(to_compact_json(Json(std::string("a\xff"
                                             "b\xe2\x82"
                                             "c"))),
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD"
            "c\"");
}

TEST(JsonWriter, SpellsDoublesInShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.0, "-1.0"},
      {0.1, "0.1"},
      {123.5, "123.5"},
      {0.30000000000000004, "0.30000000000000004"},
      {0.00001, "0.00001"},  // the smallest plain exponent
      {0.000012345, "0.000012345"},
      {0.000001, "1e-6"},  // below it: scientific
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},  // nearest double
      {1234567890123456.7, "1234567890123456.8"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {-2.5e20, "-2.5e20"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {kNaN, "null"},
      {kInf, "null"},
      {-kInf, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_compact_json(Json(c.value)), c.text);
  }
}

TEST(JsonWriter, PrintsF32InShortestFormAndNonFiniteAsNull) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.1f, "0.1"},  // not 0.10000000149011612, which is what printing via double gives
      {1.0f / 3.0f, "0.33333334"},
      {1e-7f, "1e-7"},
      {3.4028235e38f, "3.4028235e38"},
      {1.0f, "1.0"},
      {-0.0f, "-0.0"},
      {16777216.0f, "16777216.0"},
      {891656404992.0f, "891656400000.0"},  // the shortest digits, not the exact integer
      {1e-45f, "1e-45"},                    // the smallest subnormal
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(print_f32(c.value), c.text);
    EXPECT_EQ(to_compact_json(json_f32(c.value)), c.text);
  }
}

TEST(JsonWriter, EveryDoubleAndFloatReadsBackBitForBit) {
  std::mt19937_64 random(20261217);
  for (int i = 0; i < 20000; ++i) {
    const double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    const std::string text = to_compact_json(Json(value));
    auto back = parse_json(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back->get<double>()), std::bit_cast<std::uint64_t>(value)) << text;

    const float single = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (!std::isfinite(single)) continue;
    auto single_back = parse_json(print_f32(single));
    ASSERT_TRUE(single_back);
    ASSERT_EQ(static_cast<float>(single_back->get<double>()), single) << print_f32(single);
    // The float's own spelling and that of its widened value agree.
    ASSERT_EQ(print_f32(single), to_compact_json(json_f32(single)));
  }
}

TEST(JsonReader, ReadsBackWhatTheWritersWrote) {
  const Json record = sample_record();
  for (const std::string& text : {to_pretty_json(record), to_compact_json(record)}) {
    auto back = parse_json(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(to_pretty_json(*back), kSamplePretty);  // byte for byte, so 1 stays 1 and 1.0 stays 1.0
  }
  auto back = parse_json(kSamplePretty);
  ASSERT_TRUE(back);
  EXPECT_TRUE((*back)["hair"]["lostFades"].is_number_integer());
  EXPECT_TRUE((*back)["doubles"][0].is_number_float());
  EXPECT_EQ((*back)["camera"], "cam \"0\" \\ é\n\t/\x01");
}

TEST(JsonReader, ReadsValuesExactly) {
  struct Case {
    std::string_view text;
    Json expected;
  };
  const Case cases[] = {
      {" \t\r\n{ }\n ", Json::object()},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"18446744073709551616", 18446744073709551616.0},  // too long for 64 bits: a double
      {"-9223372036854775809", -9223372036854775809.0},
      {"1e-400", 0.0},
      {"-0", 0},
      {"2.5E+3", 2500.0},
      {R"("\u00e9\ud83d\ude00\n\/\b\f\r\t\"\\")", "é😀\n/\b\f\r\t\"\\"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"é中😀\"", "é中😀"},
      {"[true,false,null]", Json::array({true, false, nullptr})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse_json(c.text);
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ(*value, c.expected);
    EXPECT_EQ(value->type(), c.expected.type());
  }
  auto negative_zero = parse_json("-1e-400");
  ASSERT_TRUE(negative_zero);
  EXPECT_TRUE(std::signbit(negative_zero->get<double>()));
}

TEST(JsonReader, RejectsBadInputWithWhatAndWhere) {
  const std::string deep(kMaxJsonDepth + 1, '[');
  const std::string many_keys = [] {
    std::string text = "{";
    for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":0,";
    return text + "\"k17\":1}";
  }();
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      // Repeated keys, at the top, nested, inside arrays and in large objects.
      {R"({"camera": 1, "camera": 2})", "duplicate key `camera` at line 1 column 15"},
      {"{\n  \"a\": {\n    \"x\": 1,\n    \"x\": 2\n  }\n}", "duplicate key `x` at line 4 column 5"},
      {R"([{"a": 1}, {"b": [{"c": 1, "c": 1}]}])", "duplicate key `c` at line 1 column 28"},
      {many_keys, "duplicate key `k17` at line 1 column 312"},
      {R"({"é": 1, "é": 2})", "duplicate key `é` at line 1 column 10"},                // columns count characters
      {R"({"a\nb": 1, "a\u000ab": 2})", "duplicate key `a\\nb` at line 1 column 13"},  // one line
      // Text after the value.
      {"{} x", "trailing characters after the value at line 1 column 4"},
      {"{}{}", "trailing characters after the value at line 1 column 3"},
      {"1 2", "trailing characters after the value at line 1 column 3"},
      // Cut short.
      {"", "unexpected end of text at line 1 column 1"},
      {"  \n ", "unexpected end of text at line 2 column 2"},
      {R"({"a": [1, 2)", "unexpected end of text at line 1 column 12"},
      {R"({"a": "abc)", "unexpected end of text at line 1 column 11"},
      {R"({"a")", "unexpected end of text at line 1 column 5"},
      {"tru", "unexpected end of text at line 1 column 4"},
      {R"("\u12)", "unexpected end of text at line 1 column 6"},
      {"-", "unexpected end of text at line 1 column 2"},
      // Malformed.
      {"[1,]", "unexpected `]`, expected a value at line 1 column 4"},
      {R"({"a":1,})", "unexpected `}`, expected a key at line 1 column 8"},
      {R"({"a" 1})", "unexpected `1`, expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "unexpected `\"`, expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "unexpected `2`, expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "unexpected `1`, expected a key or `}` at line 1 column 2"},
      {"trve", "invalid literal, expected `true` at line 1 column 1"},
      {"NaN", "unexpected `N`, expected a value at line 1 column 1"},
      {"[Infinity]", "unexpected `I`, expected a value at line 1 column 2"},
      {"+1", "unexpected `+`, expected a value at line 1 column 1"},
      {"é", "unexpected `é`, expected a value at line 1 column 1"},
      {"[01]", "invalid number, leading zero at line 1 column 2"},
      {"[1.]", "invalid number, expected a digit after `.` at line 1 column 2"},
      {"[1e]", "invalid number, expected a digit in the exponent at line 1 column 2"},
      {"[-a]", "invalid number at line 1 column 2"},
      {"[1e400]", "number out of range at line 1 column 2"},
      {"-123456789e99999999999999999999", "number out of range at line 1 column 1"},
      // Strings.
      {"\"a\nb\"", "control character U+000A in a string at line 1 column 3"},
      {R"("\x")", "invalid escape `\\x` at line 1 column 2"},
      {R"("\u12g4")", "invalid \\u escape at line 1 column 2"},
      {R"("\ud800")", "lone surrogate in \\u escape at line 1 column 2"},
      {R"("\udc00")", "lone surrogate in \\u escape at line 1 column 2"},
      {R"("\ud800\u0041")", "lone surrogate in \\u escape at line 1 column 2"},
      {R"("\ud800x")", "lone surrogate in \\u escape at line 1 column 2"},
      // Invalid UTF-8 anywhere, checked before the syntax.
      {"\"\xff\"", "invalid UTF-8 at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid UTF-8 at line 1 column 2"},          // overlong '/'
      {"\"\xed\xa0\x80\"", "invalid UTF-8 at line 1 column 2"},      // a surrogate
      {"\"\xf4\x90\x80\x80\"", "invalid UTF-8 at line 1 column 2"},  // above U+10FFFF
      {"\"\xe2\x82\"", "invalid UTF-8 at line 1 column 2"},          // cut short
      {"{\"\x80\": 1}", "invalid UTF-8 at line 1 column 3"},         // a stray continuation byte
      {"{}\n\xfe", "invalid UTF-8 at line 2 column 1"},
      {"[\"é\", \"\xe9\"]", "invalid UTF-8 at line 1 column 8"},  // Latin-1, not UTF-8
      // Nesting.
      {deep, "nesting deeper than 128 levels at line 1 column 129"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse_json(c.text);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message, c.error);
  }
}

TEST(JsonReader, AcceptsNestingUpToTheCap) {
  const std::string text = std::string(kMaxJsonDepth - 1, '[') + "{\"a\":1}" + std::string(kMaxJsonDepth - 1, ']');
  EXPECT_TRUE(parse_json(text));
  EXPECT_FALSE(parse_json(std::string(100000, '[')));  // no stack overflow either
}

TEST(JsonReader, EveryCutOfADocumentIsAnErrorAndNothingPastTheEndIsRead) {
  // Each cut sits in a heap block of its own exact size, where AddressSanitizer builds catch any
  // read past the end; the views below end inside a larger buffer, where such a read would see
  // more text and change the result.
  const std::string_view text = kSamplePretty;
  for (std::size_t length = 0; length < text.size(); ++length) {
    const std::vector<char> cut(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
    auto value = parse_json(std::string_view(cut.data(), cut.size()));
    ASSERT_FALSE(value) << "accepted a cut at " << length;
  }
  const std::string buffer = "[\"abc\"]";
  EXPECT_FALSE(parse_json(std::string_view(buffer).substr(0, 5)));  // ["abc
  EXPECT_FALSE(parse_json(std::string_view(buffer).substr(0, 6)));  // ["abc"
  EXPECT_TRUE(parse_json(std::string_view(buffer).substr(1, 5)));   // "abc"
}

TEST(JsonReader, Utf8CheckAcceptsTheWholeRangeAndNothingElse) {
  EXPECT_TRUE(is_valid_utf8("a\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"));
  for (std::string_view bad :
       {"\xC1\xBF", "\xE0\x9F\xBF", "\xED\xBF\xBF", "\xF0\x8F\xBF\xBF", "\xF5\x80\x80\x80", "\xF0\x90\x80", "\xC2"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    EXPECT_FALSE(is_valid_utf8(bad));
  }
}

// ----- RecordReader ----------------------------------------------------------------------------

struct Palette {
  std::string id;
  std::string name;
};

struct Settings {
  bool enabled = false;
  std::string camera;
  std::string theme = "light";
  std::uint32_t quality = 16;
  std::int32_t offset = 0;
  std::uint64_t started = 0;
  float shift = 0.5f;
  double recorded_s = 0;
  std::optional<float> eta_s = 7.0f;
  std::vector<float> stops;
  Json crop;
  std::string step = "idle";
  std::vector<Palette> palettes;
  bool onboard_read = false;
  std::map<std::string, std::vector<std::string>> parts;
};

std::expected<Settings, JsonError> read_settings(const Json& json) {
  Settings s;
  RecordReader r(json);
  r.required("enabled", s.enabled).required("camera", s.camera);
  r.optional_with("theme", [&](const Json& v) -> std::expected<void, Error> {
    for (const char* word : {"light", "dark", "system"}) {
      if (v == word) {
        s.theme = word;
        return {};
      }
    }
    return fail("unknown variant " + describe_json(v) + ", expected one of `light`, `dark`, `system`");
  });
  r.optional("quality", s.quality).optional("offset", s.offset).optional("started", s.started);
  r.optional("shift", s.shift).optional("recordedS", s.recorded_s).optional("etaS", s.eta_s);
  r.optional("stops", s.stops).optional("crop", s.crop).optional("parts", s.parts);
  r.optional_record("hair", [&](RecordReader& hair) { hair.required("step", s.step); });
  r.optional_each("palettes", [&](RecordReader& item) {
    Palette p;
    item.required("id", p.id).required("name", p.name);
    s.palettes.push_back(p);
  });
  r.optional_record("onboard", [&](RecordReader&) { s.onboard_read = true; });
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return s;
}

std::expected<Settings, JsonError> read_settings_text(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return std::unexpected(json.error());
  return read_settings(*json);
}

TEST(RecordReader, ReadsFieldsSkipsUnknownKeysAndKeepsDefaults) {
  auto s = read_settings_text(R"({
    "future": {"anything": [1, 2]},
    "camera": "cam0",
    "enabled": true,
    "theme": "dark",
    "quality": 4294967295,
    "offset": -2147483648,
    "started": 18446744073709551615,
    "shift": 0.1,
    "stops": [0, 0.5, null],
    "crop": {"x": [1, {"y": null}]},
    "hair": {"step": "job", "extra": 1},
    "palettes": [{"id": "a", "name": "A", "accent": "#fff"}, {"name": "B", "id": "b"}],
    "onboard": null,
    "parts": {"a.mp4": ["u1", "u2"], "b/c.json": []}
  })");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE(s->enabled);
  EXPECT_EQ(s->camera, "cam0");
  EXPECT_EQ(s->theme, "dark");
  EXPECT_EQ(s->quality, 4294967295u);
  EXPECT_EQ(s->offset, -2147483648);
  EXPECT_EQ(s->started, 18446744073709551615u);
  EXPECT_EQ(s->shift, 0.1f);
  EXPECT_EQ(s->recorded_s, 0.0);  // missing: the default
  EXPECT_EQ(s->eta_s, 7.0f);      // missing: the default
  ASSERT_EQ(s->stops.size(), 3u);
  EXPECT_EQ(s->stops[1], 0.5f);
  EXPECT_TRUE(std::isnan(s->stops[2]));  // how the writer stores a non-finite number
  EXPECT_EQ(to_compact_json(s->crop), R"({"x":[1,{"y":null}]})");
  EXPECT_EQ(s->step, "job");
  ASSERT_EQ(s->palettes.size(), 2u);
  EXPECT_EQ(s->palettes[1].id, "b");
  EXPECT_FALSE(s->onboard_read);  // null counts as missing for an optional record
  const std::map<std::string, std::vector<std::string>> parts{{"a.mp4", {"u1", "u2"}}, {"b/c.json", {}}};
  EXPECT_EQ(s->parts, parts);

  auto with_null = read_settings_text(R"({"enabled": false, "camera": "", "etaS": null})");
  ASSERT_TRUE(with_null);
  EXPECT_EQ(with_null->eta_s, std::nullopt);
}

TEST(RecordReader, ReportsTheFirstProblemWithItsPath) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"enabled": true})", "missing field `camera`"},
      {R"({"camera": 5})", "missing field `enabled`"},  // the first problem in reading order
      {R"({"enabled": null, "camera": "c"})", "invalid type: null, expected a boolean at `enabled`"},
      {R"({"enabled": true, "camera": 5})", "invalid type: integer `5`, expected a string at `camera`"},
      {R"({"enabled": true, "camera": "c", "theme": "blue"})",
       "unknown variant string \"blue\", expected one of `light`, `dark`, `system` at `theme`"},
      {R"({"enabled": true, "camera": "c", "quality": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at `quality`"},
      {R"({"enabled": true, "camera": "c", "quality": -1})", "invalid value: integer `-1`, expected u32 at `quality`"},
      {R"({"enabled": true, "camera": "c", "quality": 1.0})",
       "invalid type: floating point `1.0`, expected u32 at `quality`"},
      {R"({"enabled": true, "camera": "c", "offset": 2147483648})",
       "invalid value: integer `2147483648`, expected i32 at `offset`"},
      {R"({"enabled": true, "camera": "c", "started": -1})", "invalid value: integer `-1`, expected u64 at `started`"},
      {R"({"enabled": true, "camera": "c", "shift": "0.5"})", "invalid type: string \"0.5\", expected f32 at `shift`"},
      {R"({"enabled": true, "camera": "c", "recordedS": true})",
       "invalid type: boolean `true`, expected f64 at `recordedS`"},
      {R"({"enabled": true, "camera": "c", "stops": [1, "x"]})",
       "invalid type: string \"x\", expected f32 at `stops[1]`"},
      {R"({"enabled": true, "camera": "c", "stops": {}})", "invalid type: map, expected a sequence at `stops`"},
      {R"({"enabled": true, "camera": "c", "hair": {}})", "missing field `step` in `hair`"},
      {R"({"enabled": true, "camera": "c", "hair": []})", "invalid type: sequence, expected a record at `hair`"},
      {R"({"enabled": true, "camera": "c", "hair": {"step": 1}})",
       "invalid type: integer `1`, expected a string at `hair.step`"},
      {R"({"enabled": true, "camera": "c", "palettes": [{"id": "a", "name": "A"}, {"id": "b"}]})",
       "missing field `name` in `palettes[1]`"},
      {R"({"enabled": true, "camera": "c", "palettes": [{"id": "a", "name": 2}]})",
       "invalid type: integer `2`, expected a string at `palettes[0].name`"},
      {R"({"enabled": true, "camera": "c", "palettes": [1]})",
       "invalid type: integer `1`, expected a record at `palettes[0]`"},
      {R"({"enabled": true, "camera": "c", "parts": []})", "invalid type: sequence, expected a map at `parts`"},
      {R"({"enabled": true, "camera": "c", "parts": null})", "invalid type: null, expected a map at `parts`"},
      {R"({"enabled": true, "camera": "c", "parts": {"a": ["u"], "b": "u"}})",
       "invalid type: string \"u\", expected a sequence at `parts.b`"},
      {R"({"enabled": true, "camera": "c", "parts": {"a": [1]}})",
       "invalid type: integer `1`, expected a string at `parts.a[0]`"},
      {"[]", "invalid type: sequence, expected a record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = read_settings_text(c.text);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, c.error);
  }
}

}  // namespace
}  // namespace vz::core
