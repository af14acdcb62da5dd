#include "vz/core/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <latch>
#include <string>
#include <thread>

#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vz::core::atomic_temp_path;
using vz::core::write_atomic;
using vz::test::read_text;
using vz::test::TempDir;
using vz::test::write_text;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

bool holds_temp_file(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension().string().starts_with(".tmp")) return true;
  }
  return false;
}

TEST(AtomicWrite, TempNameReplacesTheExtension) {
  const std::string pid = std::to_string(::getpid());
  struct Case {
    const char* path;
    std::string temp;
  };
  const Case cases[] = {
      {"/r/track.json", "/r/track.tmp" + pid},    {"/r/a.b.json", "/r/a.b.tmp" + pid},
      {"/r/cut_tries", "/r/cut_tries.tmp" + pid}, {"/r/.hidden", "/r/.hidden.tmp" + pid},
      {"name.jsonl", "name.tmp" + pid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(atomic_temp_path(c.path).string(), c.temp);
  }
}

TEST(AtomicWrite, CreatesTheMissingFolderChain) {
  TempDir dir;
  const fs::path target = dir.path() / "a" / "b" / "c" / "x.json";
  ASSERT_TRUE(write_atomic(target, "{}", 0644, false));
  EXPECT_EQ(read_text(target), "{}");
  EXPECT_FALSE(holds_temp_file(target.parent_path()));
}

TEST(AtomicWrite, SetsExactlyTheAskedModeOverOldFiles) {
  TempDir dir;
  const fs::path target = dir.path() / "cloud.json";
  const mode_t old_mask = ::umask(0077);
  ASSERT_TRUE(write_atomic(target, "secret", 0600, true));
  EXPECT_EQ(mode_of(target), 0600u);
  // A leftover temporary file with other bits changes nothing.
  write_text(atomic_temp_path(target), "left over");
  ::chmod(atomic_temp_path(target).c_str(), 0400);
  ASSERT_TRUE(write_atomic(target, "public", 0644, false));
  ::umask(old_mask);
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_EQ(read_text(target), "public");
  EXPECT_FALSE(fs::exists(atomic_temp_path(target)));
}

TEST(AtomicWrite, EmptyDataGiveAnEmptyFile) {
  TempDir dir;
  const fs::path target = dir.path() / "calltime.done";
  write_text(target, "old");
  ASSERT_TRUE(write_atomic(target, "", 0644, false));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST(AtomicWrite, FolderAtTheTargetFailsAndKeepsTheOldState) {
  TempDir dir;
  const fs::path target = dir.path() / "segments.json";
  fs::create_directory(target);
  write_text(target / "inside", "kept");
  auto result = write_atomic(target, "new", 0644, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::errc::is_a_directory);
  EXPECT_EQ(read_text(target / "inside"), "kept");
  EXPECT_FALSE(holds_temp_file(dir.path()));
}

TEST(AtomicWrite, FileWhereAFolderShouldBeFailsBeforeWriting) {
  TempDir dir;
  write_text(dir.path() / "part", "a file");
  auto result = write_atomic(dir.path() / "part" / "audio" / "00.json", "{}", 0644, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(read_text(dir.path() / "part"), "a file");
}

TEST(AtomicWrite, TwoThreadsOnOneTargetLeaveOneWholeVersion) {
  TempDir dir;
  const fs::path target = dir.path() / "calltime.json";
  const std::string a(1 << 20, 'a');
  const std::string b(1 << 20, 'b');
  for (int round = 0; round < 20; ++round) {
    std::latch start(2);
    auto writer = [&](const std::string& data) {
      start.arrive_and_wait();
      EXPECT_TRUE(write_atomic(target, data, 0644, false));
    };
    std::jthread first(writer, std::cref(a));
    std::jthread second(writer, std::cref(b));
    first.join();
    second.join();
    const std::string seen = read_text(target);
    ASSERT_TRUE(seen == a || seen == b) << "mixed content in round " << round;
  }
  EXPECT_FALSE(holds_temp_file(dir.path()));
}

TEST(AtomicWrite, SyncDirNeedsAFolder) {
  TempDir dir;
  EXPECT_TRUE(vz::core::sync_dir(dir.path()));
  EXPECT_FALSE(vz::core::sync_dir(dir.path() / "missing"));
}

}  // namespace
