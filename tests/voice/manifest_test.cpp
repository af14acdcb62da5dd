// The voice manifest: the built-in text, and every check of the parser in the order it runs.
#include <gtest/gtest.h>

#include <string>

#include "vz/voices/manifest.h"

namespace vz::voices {
namespace {

const std::string kDigest(64, 'a');

// A manifest with one set "s" holding one 10-byte file in two parts, and one voice.
std::string manifest(const std::string& edit_file = "", const std::string& voice = "") {
  const std::string file = edit_file.empty()
                               ? R"({"name": "a.onnx", "size": 10, "sha256": ")" + kDigest +
                                     R"(", "parts": [{"size": 6, "sha256": ")" + kDigest +
                                     R"(", "key": "k.0"}, {"size": 4, "sha256": ")" + kDigest + R"(", "key": "k.1"}]})"
                               : edit_file;
  const std::string v = voice.empty() ? R"({"id": "v1", "set": "s", "shared": "s", "targetHz": 210.5})" : voice;
  return R"({"version": 1, "voices": [)" + v + R"(], "sets": {"s": [)" + file + "]}}";
}

std::string file_with(const std::string& name, const std::string& sha, const std::string& parts, uint64_t size = 10) {
  return R"({"name": ")" + name + R"(", "size": )" + std::to_string(size) + R"(, "sha256": ")" + sha +
         R"(", "parts": )" + parts + "}";
}

TEST(Manifest, TheBuiltInText) {
  EXPECT_EQ(builtin_manifest_text().size(), 2961u);
  const Manifest& m = builtin_manifest();
  EXPECT_EQ(m.version, 1u);
  EXPECT_TRUE(m.voices.empty());
  ASSERT_EQ(m.sets.size(), 1u);
  const auto& files = m.sets.at("shared-45c504e4e863");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "contentvec.onnx");
  EXPECT_EQ(files[0].parts.size(), 12u);
  EXPECT_EQ(files[0].parts[11].key, "voice-shared-45c504e4e863-contentvec.onnx.11");
  EXPECT_EQ(files[1].parts.size(), 2u);
  EXPECT_EQ(files[1].size, 47803689u);
}

TEST(Manifest, ChecksInOrder) {
  const std::string two_parts = R"([{"size": 6, "sha256": ")" + kDigest +
                                R"(", "key": "k.0"}, {"size": 4, "sha256": ")" + kDigest + R"(", "key": "k.1"}])";
  const std::string upper(64, 'A');
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // empty: parses
  };
  const Case cases[] = {
      {"valid", manifest(), ""},
      {"empty sets and voices", R"({"version": 1, "voices": [], "sets": {}})", ""},
      {"version 2", R"({"version": 2, "voices": [], "sets": {}})", "voices manifest: version 2"},
      {"upper-case digest", manifest(file_with("a.onnx", upper, two_parts)), "voices manifest: s/a.onnx"},
      {"no parts", manifest(file_with("a.onnx", kDigest, "[]")), "voices manifest: s/a.onnx"},
      {"hidden file", manifest(file_with(".a", kDigest, two_parts)), "voices manifest: s/.a"},
      {"parts of 6 and 5 for 10",
       manifest(file_with("a.onnx", kDigest,
                          R"([{"size": 6, "sha256": ")" + kDigest + R"(", "key": "k.0"}, {"size": 5, "sha256": ")" +
                              kDigest + R"(", "key": "k.1"}])")),
       "voices manifest: s/a.onnx: its parts aren't 10 bytes"},
      {"a key with a slash",
       manifest(file_with("a.onnx", kDigest, R"([{"size": 10, "sha256": ")" + kDigest + R"(", "key": "../k"}])")),
       "voices manifest: part ../k"},
      {"target 0", manifest("", R"({"id": "v1", "set": "s", "shared": "s", "targetHz": 0})"),
       "voices manifest: voice v1"},
      {"unknown shared set", manifest("", R"({"id": "v1", "set": "s", "shared": "t", "targetHz": 200})"),
       "voices manifest: voice v1"},
      {"bad set before bad voice",
       R"({"version": 1, "voices": [{"id": "v", "set": "x", "shared": "x", "targetHz": 0}], "sets": {"a b": []}})",
       "voices manifest: set a b"},
      {"a repeated member", R"({"version": 1, "version": 1, "voices": [], "sets": {}})", "voices manifest: "},
      {"a missing member", R"({"version": 1, "sets": {}})", "voices manifest: "},
  };
  for (const Case& c : cases) {
    auto parsed = Manifest::parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed) << c.what << ": " << parsed.error();
    } else if (c.error == "voices manifest: ") {
      ASSERT_FALSE(parsed) << c.what;
      EXPECT_TRUE(parsed.error().starts_with(c.error)) << c.what << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed) << c.what;
      EXPECT_EQ(parsed.error(), c.error) << c.what;
    }
  }
  EXPECT_EQ(Manifest::parse(manifest())->voices[0].target_hz, 210.5f);
}

TEST(Manifest, SafeNames) {
  for (const char* name : {"a", "voice-shared-1.onnx.0", "A_b.9"}) EXPECT_TRUE(is_safe_name(name)) << name;
  for (const char* name : {"", ".", "..", ".hidden", "a/b", "a b", "a\\b", "é"})
    EXPECT_FALSE(is_safe_name(name)) << name;
}

}  // namespace
}  // namespace vz::voices
