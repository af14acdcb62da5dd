// Unpacking release archives: a good one, and every kind of hostile entry refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "update_fixtures.h"
#include "vz/updater/extract.h"

namespace vz::updater {
namespace {

namespace fs = std::filesystem;
using test::Entry;
using Kind = Entry::Kind;

TEST(Extract, UnpacksPlainFilesFoldersAndInsideLinksWithSafeModes) {
  vz::test::TempDir dir;
  std::vector<Entry> entries = test::release_entries("1.1.0");
  entries.push_back(test::file("./lib/libx.so.1", "elf", 04755));  // setuid dropped
  entries.push_back(test::symlink("lib/libx.so", "libx.so.1"));
  entries.push_back(test::symlink("share/vesmor/up", "../../lib"));
  entries.push_back(test::file("share/vesmor/notes", "n", 06666));
  entries.push_back(test::file("bin/vesmor-camera", "elf", 0711));  // unreadable: private from its exec
  test::write_archive(dir.path() / "a.tar.gz", entries);
  auto done = extract_archive(dir.path() / "a.tar.gz", dir.path() / "out");
  ASSERT_TRUE(done) << done.error();
  const fs::path out = dir.path() / "out";
  EXPECT_EQ(test::read_file(out / "bin/vesmor"), "#!/bin/sh\necho 1.1.0\n");
  struct stat seen {};
  ASSERT_EQ(::stat((out / "lib/libx.so.1").c_str(), &seen), 0);
  EXPECT_EQ(seen.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((out / "share/vesmor/notes").c_str(), &seen), 0);
  EXPECT_EQ(seen.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat((out / "bin/vesmor-camera").c_str(), &seen), 0);
  EXPECT_EQ(seen.st_mode & 07777, 0111u);
  EXPECT_EQ(fs::read_symlink(out / "lib/libx.so"), "libx.so.1");
}

TEST(Extract, RefusesEntriesThatLeaveTheFolderOrAreNotPlain) {
  struct Row {
    const char* what;
    std::vector<Entry> entries;
    std::string error;
  };
  const Row rows[] = {
      {"dot-dot", {test::file("../x", "x")}, "archive entry ../x: outside the folder"},
      {"dot-dot inside", {test::file("bin/../../x", "x")}, "archive entry bin/../../x: outside the folder"},
      {"absolute", {test::file("/etc/x", "x")}, "archive entry /etc/x: outside the folder"},
      {"link out", {test::symlink("bin/l", "../../x")}, "archive entry bin/l: a link that leaves the folder"},
      {"absolute link", {test::symlink("l", "/etc/passwd")}, "archive entry l: a link that leaves the folder"},
      {"through a link",
       {test::symlink("l", "."), test::file("l/x", "x")},
       "archive entry l/x: a part of its path isn't a folder"},
      {"hard link", {test::file("a", "x"), test::hardlink("b", "a")}, "archive entry b: a hard link"},
      {"device", {test::special("dev", Kind::char_device)}, "archive entry dev: a device"},
      {"fifo", {test::special("pipe", Kind::fifo)}, "archive entry pipe: a FIFO"},
      {"twice", {test::file("a", "x"), test::file("a", "y")}, "archive entry a: File exists"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    vz::test::TempDir dir;
    test::write_archive(dir.path() / "a.tar.gz", row.entries);
    auto done = extract_archive(dir.path() / "a.tar.gz", dir.path() / "out");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), row.error);
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
  }
}

// A damaged gzip stream (found by fuzzing) for which libarchive has no error text: a plain refusal.
TEST(Extract, ADamagedStreamWithoutAnErrorTextIsRefused) {
  vz::test::TempDir dir;
  static constexpr unsigned char kDamaged[] = {
      0x1f, 0x8b, 0x08, 0x00, 0x07, 0xa8, 0x26, 0x6b, 0x02, 0xff, 0xed, 0xd3, 0xbd, 0x0e, 0x82, 0x30, 0x14, 0x40, 0xe1,
      0xce, 0x3e, 0x05, 0xc6, 0x9d, 0xfe, 0x04, 0xe4, 0x4d, 0xd8, 0x6b, 0x24, 0x81, 0xa8, 0x90, 0xb4, 0xc5, 0xf8, 0xf8,
      0x96, 0x3a, 0x98, 0x60, 0xc2, 0xa4, 0x38, 0x70, 0xbe, 0xe5, 0xde, 0x74, 0xb9, 0x43, 0x73, 0xea, 0xc6, 0xdf, 0x06,
      0x27, 0x4f, 0x5d, 0x2f, 0xef, 0x69, 0x15, 0xdf, 0xa7, 0xa2, 0xaa, 0x2c, 0xd3, 0x8c, 0xe6, 0x53, 0x29, 0x6d, 0xde,
      0xfb, 0xf4, 0xae, 0xb5, 0x31, 0x46, 0x64, 0x4a, 0xac, 0x60, 0xf4, 0xc1, 0xba, 0x78, 0x5e, 0x6c, 0xd3, 0x61, 0x9f,
      0xfe, 0xde, 0xb7, 0x3b, 0x81, 0x0d, 0xaa, 0x5f, 0xfd, 0xfb, 0xd6, 0xba, 0x46, 0xda, 0x3c, 0x3c, 0xc2, 0x1f, 0xfa,
      0x57, 0xfa, 0xa3, 0xff, 0xaa, 0xa4, 0xff, 0x35, 0x58, 0x12, 0xa0, 0x7f, 0x27, 0xaf, 0x5d, 0x7f, 0xf9, 0xd9, 0x8d,
      0x29, 0xea, 0x63, 0x51, 0x2c, 0xf4, 0xaf, 0xe6, 0xfd, 0x57, 0x71, 0x64, 0x26, 0xcf, 0xe5, 0x30, 0x06, 0xdf, 0x9d,
      0x1b, 0xfa, 0x07, 0x00, 0x00, 0x00, 0x00, 0xff, 0x84, 0x00, 0x00, 0x28, 0x00, 0x3b, 0x00,
  };
  const std::string bytes(reinterpret_cast<const char*>(kDamaged), sizeof kDamaged);
  test::write_file(dir.path() / "a.tar.gz", bytes);
  auto done = extract_archive(dir.path() / "a.tar.gz", dir.path() / "out");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("archive")) << done.error();
}

TEST(Extract, CapsEntriesAndSizes) {
  vz::test::TempDir dir;
  test::write_archive(dir.path() / "a.tar.gz", {test::file("a", std::string(1000, 'a')), test::file("b", "b")});
  struct Row {
    const char* what;
    ExtractLimits limits;
    std::string error;
  };
  const Row rows[] = {
      {"entries", {1, 1 << 20, 1 << 20}, "archive entry b: more than 1 entries"},
      {"entry", {10, 999, 1 << 20}, "archive entry a: too big"},
      {"total", {10, 1 << 20, 1000}, "archive entry b: the archive unpacks to too many bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(dir.path() / "out");
    auto done = extract_archive(dir.path() / "a.tar.gz", dir.path() / "out", row.limits);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), row.error);
  }
}

}  // namespace
}  // namespace vz::updater
