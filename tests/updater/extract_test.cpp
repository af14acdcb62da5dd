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
  entries.push_back(test::file("./lib/libx.so.1", "elf", 04755));   // setuid dropped
  entries.push_back(test::symlink("lib/libx.so", "libx.so.1"));
  entries.push_back(test::symlink("share/vesmor/up", "../../lib"));
  entries.push_back(test::file("share/vesmor/notes", "n", 06666));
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
      {"through a link", {test::symlink("l", "."), test::file("l/x", "x")},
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
