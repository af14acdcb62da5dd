// The minisign checks against the real program's output, the release description and SemVer.
#include <gtest/gtest.h>

#include "update_fixtures.h"
#include "vz/updater/minisign.h"
#include "vz/updater/release.h"
#include "vz/updater/semver.h"

namespace vz::updater {
namespace {

using test::MinisignKey;

std::array<std::uint8_t, 64> hash_of(const std::string& bytes) {
  Prehash hash;
  hash.update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return hash.finish();
}

std::expected<void, std::string> check(const std::string& key_setting, const std::string& signature_text,
                                       const std::string& bytes) {
  auto key = read_public_key_setting(key_setting);
  if (!key) return std::unexpected(key.error());
  auto signature = read_signature(signature_text);
  if (!signature) return std::unexpected(signature.error());
  return verify_prehashed(*key, *signature, hash_of(bytes));
}

// One key for the whole table; a second for "another key".
struct VerifyTest : ::testing::Test {
  static inline std::unique_ptr<MinisignKey> ours;
  static inline std::unique_ptr<MinisignKey> theirs;
  vz::test::TempDir dir;
  static void SetUpTestSuite() {
    ours = std::make_unique<MinisignKey>();
    theirs = std::make_unique<MinisignKey>();
  }
  static void TearDownTestSuite() {
    ours.reset();
    theirs.reset();
  }
};

// The setting of `key` with its key id but the Ed25519 key of `other`.
std::string key_with_id_of(const MinisignKey& key, const MinisignKey& other) {
  auto ours_text = *decode_base64(key.setting());
  auto theirs_text = *decode_base64(other.setting());
  auto line = [](const std::string& text) {
    return text.substr(text.find('\n') + 1, text.rfind('\n') - text.find('\n') - 1);
  };
  std::string mine = *decode_base64(line(ours_text));
  std::string foreign = *decode_base64(line(theirs_text));
  std::string mixed = mine.substr(0, 10) + foreign.substr(10);
  std::string file = ours_text.substr(0, ours_text.find('\n') + 1) + test::base64(mixed) + "\n";
  return test::base64(file);
}

TEST_F(VerifyTest, TheRealProgramsSignaturesAndWhatBreaksThem) {
  const std::string bytes = "archive bytes\n";
  const auto file = dir.path() / "a.tar.gz";
  test::write_file(file, bytes);
  const std::string good = ours->sign(file, "vesmor 1.1.0");
  const std::string legacy = ours->sign(file, "vesmor 1.1.0", true);
  auto lines = [&](const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      out.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  };
  const auto part = lines(good);
  ASSERT_EQ(part.size(), 4u);

  struct Row {
    const char* what;
    std::string key;
    std::string signature;
    std::string bytes;
    std::string error;  // empty: accepted
  };
  const Row rows[] = {
      {"good", ours->setting(), good, bytes, ""},
      {"short key setting", ours->setting().substr(1), good, bytes,
       "public key: the setting has 151 characters, not 152"},
      {"flipped byte", ours->setting(), good, "archive bytes\r", "signature: the archive doesn't match its signature"},
      {"another key", theirs->setting(), good, bytes, "signature: key id "},
      {"our id, other key", key_with_id_of(*ours, *theirs), good, bytes,
       "signature: the archive doesn't match its signature"},
      {"edited comment", ours->setting(),
       part[0] + "\n" + part[1] + "\ntrusted comment: vesmor 9.9.9\n" + part[3] + "\n", bytes,
       "signature: the trusted comment doesn't match its signature"},
      {"legacy", ours->setting(), legacy, bytes, "signature: a legacy signature"},
      {"three lines", ours->setting(), part[0] + "\n" + part[1] + "\n" + part[2] + "\n", bytes,
       "signature: 3 lines, not 4"},
      {"bad Base64", ours->setting(), part[0] + "\n" + part[1] + "!\n" + part[2] + "\n" + part[3] + "\n", bytes,
       "signature: the signature line is not Base64"},
      {"wrong length", ours->setting(),
       part[0] + "\n" + test::base64("EDshort") + "\n" + part[2] + "\n" + part[3] + "\n", bytes,
       "signature: the signature line holds 7 bytes, not 74"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto checked = check(row.key, row.signature, row.bytes);
    if (row.error.empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_TRUE(checked.error().starts_with(row.error)) << checked.error();
    }
  }
}

TEST(ReadRelease, StrictAboutWhatItTakes) {
  const std::string signature = test::base64("untrusted comment: x\nRUT\ntrusted comment: y\nZZ\n");
  auto description = [&](const std::string& version, const std::string& url, const std::string& extra = "") {
    return R"({"version": ")" + version + R"(", "notes": "n", "pub_date": "2026-01-01T00:00:00Z", "platforms": {)" +
           R"("linux-x86_64": {"url": ")" + url + R"(", "signature": ")" + signature + "\"}" + extra + "}}";
  };
  auto good = read_release(description("1.2.3", "https://example.test/a.tar.gz"), "linux-x86_64");
  ASSERT_TRUE(good && *good) << (good ? "" : good.error());
  EXPECT_EQ((*good)->version, "1.2.3");
  EXPECT_EQ((*good)->notes, "n");
  EXPECT_TRUE((*good)->signature_text.starts_with("untrusted comment: x\n"));
  // Another platform's entry only: no release for us, not an error.
  auto other = read_release(description("1.2.3", "https://example.test/a.tar.gz"), "linux-aarch64");
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);

  struct Row {
    const char* what;
    std::string text;
    std::string error;
  };
  const Row rows[] = {
      {"no platforms", R"({"version": "1.2.3"})", "release: \"platforms\" is missing"},
      {"http archive", description("1.2.3", "http://example.test/a.tar.gz"),
       "release: linux-x86_64: the archive's address isn't https"},
      {"repeated key", R"({"version": "1.2.3", "version": "1.2.4", "platforms": {}})", "release: "},
      {"two-part version", description("1.2", "https://example.test/a.tar.gz"),
       "release: the version isn't a semantic version"},
      {"folder-like version", description("../../x", "https://example.test/a.tar.gz"),
       "release: the version isn't a semantic version"},
      {"long signature",
       R"({"version": "1.2.3", "platforms": {"linux-x86_64": {"url": "https://e.test/a", "signature": ")" +
           std::string(6000, 'A') + "\"}}}",
       "release: linux-x86_64: the signature is longer than 4 KiB"},
      {"notes not text", R"({"version": "1.2.3", "notes": 5, "platforms": {}})", "release: \"notes\" isn't text"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto read = read_release(row.text, "linux-x86_64");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with(row.error)) << read.error();
  }
}

TEST(SemVer, ParsesAndOrdersByPrecedence) {
  for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b", "v1.2.3", "",
                          "1.2.3-a_b", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
  auto less = [](const char* a, const char* b) {
    return compare_precedence(*parse_semver(a), *parse_semver(b)) == std::strong_ordering::less;
  };
  EXPECT_TRUE(less("1.9.0", "1.10.0"));
  EXPECT_TRUE(less("1.0.0-nightly.2", "1.0.0"));
  EXPECT_TRUE(less("1.0.0-alpha", "1.0.0-alpha.1"));
  EXPECT_TRUE(less("1.0.0-alpha.1", "1.0.0-alpha.beta"));
  EXPECT_TRUE(less("1.0.0-nightly.2", "1.0.0-nightly.10"));
  EXPECT_TRUE(less("1.0.0-beta.11", "1.0.0-rc.1"));
  EXPECT_EQ(compare_precedence(*parse_semver("1.0.0+build.5"), *parse_semver("1.0.0")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace vz::updater
