#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vz/eyetrain/safetensors.h"
#include "vz/eyetrain/starting_pack.h"

namespace vz::eyetrain {
namespace {

std::string with_header(const std::string& json, const std::string& data, std::uint64_t length_field) {
  std::string out(8, '\0');
  std::memcpy(out.data(), &length_field, 8);
  return out + json + data;
}
std::string with_header(const std::string& json, const std::string& data) {
  return with_header(json, data, json.size());
}

TEST(Safetensors, WritesTheCompactPaddedLayoutAndReadsItBack) {
  const std::vector<float> bias{1.0f, -2.5f, 3.25f};
  const std::vector<std::uint64_t> meta{7, 1, 0x3C6EF372FE94F82Aull};
  const std::string file =
      encode_safetensors({{"meta", "U64", {3}, u64_bytes(meta)}, {"m.d1.0.bias", "F32", {3}, float_bytes(bias)}});
  std::uint64_t header_bytes = 0;
  std::memcpy(&header_bytes, file.data(), 8);
  EXPECT_EQ(header_bytes % 8, 0u);
  EXPECT_TRUE(file.substr(8).starts_with(
      R"({"meta":{"dtype":"U64","shape":[3],"data_offsets":[0,24]},"m.d1.0.bias":{"dtype":"F32","shape":[3],"data_offsets":[24,36]}})"));
  EXPECT_EQ(file.size(), 8 + header_bytes + 36);

  auto parsed = parse_safetensors(file);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(entry_u64s(*parsed, parsed->entries.at("meta")), meta);
  EXPECT_EQ(entry_floats(*parsed, parsed->entries.at("m.d1.0.bias")), bias);
  EXPECT_EQ(parsed->entries.at("m.d1.0.bias").shape, (std::vector<int64_t>{3}));
}

TEST(Safetensors, DamagedFilesAreErrorsNotReads) {
  const std::string ok_entry = R"({"t":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})";
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"shorter than the length field", std::string(5, '\0')},
      {"header length past the file", with_header(ok_entry, "abcd", 1000)},
      {"header length near 2^64", with_header(ok_entry, "abcd", ~0ull - 4)},
      {"not JSON", with_header("{\"t\":", "")},
      {"not an object", with_header("[1,2]", "")},
      {"duplicate names",
       with_header(
           R"({"t":{"dtype":"F32","shape":[],"data_offsets":[0,0]},"t":{"dtype":"F32","shape":[],"data_offsets":[0,0]}})",
           "")},
      {"end past the data", with_header(ok_entry, "abc")},
      {"begin after end", with_header(R"({"t":{"dtype":"F32","shape":[1],"data_offsets":[4,0]}})", "abcd")},
      {"offsets near 2^64",
       with_header(R"({"t":{"dtype":"F32","shape":[1],"data_offsets":[18446744073709551612,18446744073709551615]}})",
                   "abcd")},
      {"negative offset", with_header(R"({"t":{"dtype":"F32","shape":[1],"data_offsets":[-4,0]}})", "abcd")},
      {"no dtype", with_header(R"({"t":{"shape":[1],"data_offsets":[0,4]}})", "abcd")},
      {"bad shape", with_header(R"({"t":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", "abcd")},
  };
  for (const Case& c : cases) {
    auto parsed = parse_safetensors(c.bytes);
    ASSERT_FALSE(parsed.has_value()) << c.what;
    EXPECT_TRUE(parsed.error().starts_with("malformed safetensors: ")) << c.what << ": " << parsed.error();
  }
  // Metadata is skipped, trailing spaces in the header are padding.
  EXPECT_TRUE(
      parse_safetensors(
          with_header(R"({"__metadata__":{"x":"y"},"t":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}}   )", "abcd"))
          .has_value());
}

TEST(StartingPack, TakesTheF32WeightsAndTheFourAnchorTensors) {
  const std::vector<float> weight{0.5f, 0.25f};
  const std::vector<float> tx{0.4f, 0.5f, 0.6f, 0.7f};
  const std::string crops(2 * kCropBytes, '\x7f');
  std::vector<SafetensorsBlock> blocks = {
      {"w.e1.0.bias", "F32", {2}, float_bytes(weight)},
      {"w.e1.0.weight", "F16", {2}, std::string(4, '\0')},  // not F32: no weight
      {"w.unused", "F32", {1}, float_bytes(std::vector<float>{9.0f})},
      {"a.x", "U8", {2, 64, 128, 3}, crops},
      {"a.y", "U8", {2, 64, 128, 3}, crops},
      {"a.tx", "F32", {2, 2}, float_bytes(tx)},
      {"a.refl", "U8", {3}, "abc"},
  };
  auto pack = starting_pack(*parse_safetensors(encode_safetensors(blocks)));
  ASSERT_TRUE(pack.has_value()) << pack.error();
  EXPECT_EQ(pack->weights.at("e1.0.bias").values, weight);
  EXPECT_EQ(pack->weights.at("e1.0.bias").shape, (std::vector<int64_t>{2}));
  EXPECT_FALSE(pack->weights.contains("e1.0.weight"));
  EXPECT_TRUE(pack->weights.contains("unused"));
  EXPECT_EQ(pack->anchors.x_crops(), 2u);
  EXPECT_EQ(pack->anchors.y_crops(), 2u);
  EXPECT_EQ(pack->anchors.tx_pairs(), 2u);
  EXPECT_EQ(pack->anchors.refl, "abc");

  for (const char* missing : {"a.x", "a.y", "a.tx", "a.refl"}) {
    std::vector<SafetensorsBlock> without;
    for (const auto& b : blocks) {
      if (b.name != missing) without.push_back(b);
    }
    auto failed = starting_pack(*parse_safetensors(encode_safetensors(without)));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), std::string("no tensor ") + missing);
  }
}

TEST(StartingPack, AMissingFileSaysWhatItRead) {
  auto pack = read_starting_pack("/nonexistent/eye_personal.safetensors");
  ASSERT_FALSE(pack.has_value());
  EXPECT_TRUE(pack.error().starts_with("reading /nonexistent/eye_personal.safetensors: ")) << pack.error();
}

}  // namespace
}  // namespace vz::eyetrain
