#include "vz/core/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vz/test/temp_dir.h"

using namespace vz::core;
using vz::test::TempDir;
using vz::test::write_text;

namespace {

// 3 MB that is not a multiple of the hash block or of the file reader's 1 MiB piece.
std::string large_input() {
  std::string bytes(3'000'001, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}
constexpr const char* kLargeSha256 = "6676c19ef38e4bb8a162d4efd71b8de3150e82b93da3918ee0e9f69891925d9f";

}  // namespace

TEST(Hash, KnownVectors) {
  struct Case {
    std::string input;
    const char* sha256;
    const char* md5;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "900150983cd24fb0d6963f7d28e17f72"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", "8215ef0796a20bcaaae116d3876c664a"},
      // An embedded zero byte is data, not the end of the input.
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138",
       "70350f6027bce3713f6b76473084309b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sha256_hex(c.input), c.sha256);
    EXPECT_EQ(md5_hex(c.input), c.md5);
    Sha256 streamed;
    streamed.update(c.input);
    EXPECT_EQ(streamed.final_hex(), c.sha256);
  }
}

TEST(Hash, ToHexIsLowerCaseTwoDigitsPerByte) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa0ff");
  EXPECT_EQ(to_hex({}), "");
}

TEST(Hash, StreamedInPiecesEqualsOneShot) {
  const std::string input = large_input();
  ASSERT_EQ(sha256_hex(input), kLargeSha256);
  // Uneven piece sizes, an empty update among them, split the 64-byte blocks at varied offsets.
  Sha256 streamed;
  size_t at = 0;
  for (size_t piece = 0; at < input.size(); piece = (piece * 7 + 13) % 70'001) {
    const size_t n = std::min(piece, input.size() - at);
    streamed.update(std::string_view(input).substr(at, n));
    at += n;
  }
  const auto digest = streamed.final();
  EXPECT_EQ(to_hex(digest), kLargeSha256);
}

TEST(Hash, Sha256File) {
  TempDir dir;
  write_text(dir.path() / "large.bin", large_input());
  write_text(dir.path() / "empty.bin", "");
  EXPECT_EQ(sha256_file(dir.path() / "large.bin"), kLargeSha256);
  EXPECT_EQ(sha256_file(dir.path() / "empty.bin"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  const auto missing = sha256_file(dir.path() / "missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing.bin"), std::string::npos) << missing.error();

  // A folder opens but can't be read: an error, not the digest of nothing.
  const auto folder = sha256_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("can't read"), std::string::npos) << folder.error();
}
