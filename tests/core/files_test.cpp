#include "vz/core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "vz/test/temp_dir.h"

namespace vz::core {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// Sets the process umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t mode_of(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_mode & 07777;
}

class WriteJsonAtomicTest : public testing::Test {
 protected:
  TempDir dir_;
  fs::path file_ = dir_.path() / "settings.json";
  fs::path temporary_ = dir_.path() / "settings.json.tmp";
};

TEST_F(WriteJsonAtomicTest, ReplacesTheFileThroughItsTemporaryName) {
  ScopedUmask mask(022);
  write_text(file_, R"({"old": true, "longer": "than the new text"})");
  ASSERT_TRUE(write_json_atomic(dir_.path(), "settings.json", R"({"new": 1})"));
  EXPECT_EQ(read_text(file_), R"({"new": 1})");
  EXPECT_FALSE(fs::exists(temporary_));
  EXPECT_EQ(mode_of(file_), 0644u);  // 0666 less the umask

  ASSERT_TRUE(write_json_atomic(dir_.path(), "looks.json", "{}"));
  EXPECT_EQ(read_text(dir_.path() / "looks.json"), "{}");
}

TEST_F(WriteJsonAtomicTest, ReusesATemporaryFileLeftByACrash) {
  write_text(temporary_, std::string(10000, 'x'));
  ASSERT_TRUE(write_json_atomic(dir_.path(), "settings.json", "{}"));
  EXPECT_EQ(read_text(file_), "{}");
  EXPECT_FALSE(fs::exists(temporary_));
}

TEST_F(WriteJsonAtomicTest, FailedWriteReportsTheErrorAndKeepsTheOldFile) {
  struct Case {
    const char* name;
    std::function<void()> break_it;  // makes the write fail without chmod (tests run as root)
    fs::path folder;
    const char* file_name;
    int error;
  };
  const fs::path folder_as_file = dir_.path() / "data";
  const Case cases[] = {
      {"a folder where the temporary file goes", [&] { fs::create_directory(temporary_); }, dir_.path(),
       "settings.json", EISDIR},
      {"the folder is a file", [&] { write_text(folder_as_file, "not a folder"); }, folder_as_file, "settings.json",
       ENOTDIR},
      {"the folder is missing", [] {}, dir_.path() / "missing", "settings.json", ENOENT},
      {"a name that is a path", [] {}, dir_.path(), "../settings.json", EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file_, "old text");
    c.break_it();
    auto written = write_json_atomic(c.folder, c.file_name, "new text");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::error_code(c.error, std::system_category())) << written.error().message();
    EXPECT_EQ(read_text(file_), "old text");
    fs::remove_all(temporary_);
    fs::remove_all(folder_as_file);
  }
}

TEST_F(WriteJsonAtomicTest, FailedRenameLeavesWhatIsAtThePath) {
  // A non-empty folder at the file's path can't be replaced by a rename.
  fs::create_directory(file_);
  write_text(file_ / "inside", "kept");
  auto written = write_json_atomic(dir_.path(), "settings.json", "{}");
  ASSERT_FALSE(written);
  EXPECT_EQ(read_text(file_ / "inside"), "kept");
  EXPECT_EQ(read_text(temporary_), "{}");  // left for the next write to truncate
}

TEST_F(WriteJsonAtomicTest, PrivateVariantGivesMode0600WhateverTheUmask) {
  for (mode_t mask : {0000, 0022, 0077}) {
    SCOPED_TRACE(mask);
    ScopedUmask scoped(mask);
    fs::remove(file_);
    ASSERT_TRUE(write_json_atomic_private(dir_.path(), "settings.json", R"({"token": "t"})"));
    EXPECT_EQ(mode_of(file_), 0600u);
    EXPECT_EQ(read_text(file_), R"({"token": "t"})");
  }
  // A temporary file left behind with a wider mode is narrowed before the secret goes in.
  ScopedUmask scoped(0);
  write_text(temporary_, "");
  fs::permissions(temporary_, fs::perms(0666));
  ASSERT_TRUE(write_json_atomic_private(dir_.path(), "settings.json", "{}"));
  EXPECT_EQ(mode_of(file_), 0600u);
}

TEST(EnsurePrivateFolder, CreatesAMissingFolderOwnerOnlyAndLeavesAnExistingOneAlone) {
  TempDir dir;
  for (mode_t mask : {0000, 0022, 0077}) {
    SCOPED_TRACE(mask);
    ScopedUmask scoped(mask);
    const fs::path folder = dir.path() / ("data" + std::to_string(mask)) / "recordings";
    ASSERT_TRUE(ensure_private_folder(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(mode_of(folder), 0700u);
  }
  const fs::path shared = dir.path() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(0755));
  ASSERT_TRUE(ensure_private_folder(shared));
  EXPECT_EQ(mode_of(shared), 0755u) << "an existing folder keeps its mode";
  // Something else in the way, at the folder or at a parent.
  write_text(dir.path() / "file", "x");
  for (const fs::path& blocked : {dir.path() / "file", dir.path() / "file" / "recordings"}) {
    auto made = ensure_private_folder(blocked);
    ASSERT_FALSE(made) << blocked;
    EXPECT_TRUE(made.error() == std::errc::not_a_directory) << made.error().message();
  }
}

TEST(KeepRejected, MovesTheBytesAsideAndKeepsTheNewestCopy) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  const fs::path rejected = dir.path() / "settings.json.rejected";
  const std::string first = "{\"camera\": \xff";
  write_text(file, first);
  ASSERT_TRUE(keep_rejected(file));
  EXPECT_EQ(read_text(rejected), first);
  EXPECT_FALSE(fs::exists(file));

  write_text(file, R"({"camera": )");
  ASSERT_TRUE(keep_rejected(file));
  EXPECT_EQ(read_text(rejected), R"({"camera": )");

  auto missing = keep_rejected(file);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(ReadFileCapped, ReadsUpToTheCapAndRefusesMore) {
  TempDir dir;
  const fs::path file = dir.path() / "f.json";
  write_text(file, std::string(5000, 'a'));
  auto exact = read_file_capped(file, 5000);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 5000u);

  auto over = read_file_capped(file, 4999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), std::errc::file_too_large);

  write_text(file, "");
  auto empty = read_file_capped(file, 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");

  EXPECT_EQ(read_file_capped(dir.path() / "missing", 10).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_file_capped(dir.path(), 10).error(), std::errc::is_a_directory);
}

TEST(ReadFileCapped, CapHoldsForFilesThatReportNoSize) {
  // /proc files report a size of zero; the cap must still apply to what is actually read.
  auto whole = read_file_capped("/proc/self/status", 1 << 20);
  ASSERT_TRUE(whole);
  EXPECT_NE(whole->find("SigBlk:"), std::string::npos);
  auto capped = read_file_capped("/proc/self/status", 100);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), std::errc::file_too_large);
}

TEST(ReadJsonFile, TellsAbsentFromBadFiles) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  using Kind = JsonFileError::Kind;
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::optional<Kind> kind;            // nullopt: reads fine
    std::string message;
  };
  const Case cases[] = {
      {"missing", std::nullopt, Kind::kAbsent, "No such file or directory"},
      {"not UTF-8", std::string("{\"camera\": \"caf\xe9\"}"), Kind::kNotUtf8, "not valid UTF-8"},
      {"cut short", std::string(R"({"camera": )"), Kind::kUnparsable, "unexpected end of text at line 1 column 12"},
      {"repeated key", std::string(R"({"a": 1, "a": 2})"), Kind::kUnparsable, "duplicate key `a` at line 1 column 10"},
      {"too large", std::string(2000, ' ') + "{}", Kind::kUnparsable, "larger than 1024 bytes"},
      {"fine", std::string(R"({"a": [1.0]})"), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    if (c.content) write_text(file, *c.content);
    auto json = read_json_file(file, 1024);
    if (!c.kind) {
      ASSERT_TRUE(json) << json.error().message;
      EXPECT_EQ(to_compact_json(*json), R"({"a":[1.0]})");
      continue;
    }
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error().kind, *c.kind);
    EXPECT_EQ(json.error().message, c.message);
  }
}

}  // namespace
}  // namespace vz::core
