// Crashes at any moment lose nothing: a child doing the product's real writes is killed with
// SIGKILL at random moments, and each restart must read every file as its old or its new
// version, never empty, never half, never unparseable; nor may a version the writer reported as
// written be lost. The same writes meet a full disk and a read-only data folder: a clear error,
// and the old version still reads.
//
// A power cut loses what the kernel held in memory only, which no kill shows: there the writes are
// traced (strace) and every rename over a state file must follow a flush of the renamed file and
// be flushed into its folder before the writer reports success.
//
// VZ_CRASH_SEED picks the moments (printed, so that a failing run can be repeated); VZ_CRASH_KILLS
// the number of kills per writer (200).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "child.h"
#include "kill_moments.h"
#include "versions.h"
#include "vz/test/temp_dir.h"

namespace vz::crash {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> child_args(std::initializer_list<std::string> rest) {
  std::vector<std::string> args{VZ_CRASH_CHILD};
  args.insert(args.end(), rest);
  return args;
}

// The longest a kill waits: the eye take's versions encode a video each.
std::chrono::milliseconds longest_wait(std::string_view writer) { return writer == "eye_take" ? 200ms : 25ms; }

class KilledWriter : public ::testing::TestWithParam<const char*> {};

TEST_P(KilledWriter, EveryKillLeavesTheOldOrTheNewVersion) {
  const VersionWriter& writer = *find_version_writer(GetParam());
  std::mt19937_64 random(seed_for(writer.name));
  vz::test::TempDir dir;
  const fs::path folder = dir.path() / "data";
  std::optional<std::uint64_t> held;  // what the files hold after the last kill
  std::uint64_t written = 0, mid_loop = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t n = 0; n < kills(); ++n) {
    Child child(child_args({"loop", writer.name, folder.string()}), dir.path() / "child.log");
    ASSERT_TRUE(child.wait_for_line("ready", 30s)) << "kill " << n << ": " << child.log_text();
    const auto at = moment(random, longest_wait(writer.name));
    std::this_thread::sleep_for(at);
    std::vector<std::string> lines = child.kill();
    std::optional<std::uint64_t> reported;
    for (const std::string& line : lines) {
      if (line != "ready") reported = std::stoull(line);
    }
    if (reported) {
      written += *reported - held.value_or(0);
      ++mid_loop;
    }
    const std::string where = "kill " + std::to_string(n) + " at " + std::to_string(at.count()) + " us";
    auto read = writer.read(folder);
    ASSERT_TRUE(read) << where << ": " << read.error();
    // The last version reported as written, or the one it was writing when it died.
    const std::uint64_t whole = reported.value_or(held.value_or(0));
    if (reported || held) {
      ASSERT_TRUE(read->has_value()) << where << ": version " << whole << " was lost";
    }
    if (read->has_value()) {
      EXPECT_TRUE(**read == whole || **read == whole + 1)
          << where << ": holds version " << **read << " after version " << whole << " was written";
    }
    held = *read;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %llu kills in %.1f s, %llu versions written, %llu kills inside the write loop\n", writer.name,
              static_cast<unsigned long long>(kills()), seconds, static_cast<unsigned long long>(written),
              static_cast<unsigned long long>(mid_loop));
}

std::string writer_name(const ::testing::TestParamInfo<const char*>& info) { return info.param; }

std::vector<const char*> writer_names() {
  std::vector<const char*> names;
  for (const VersionWriter& writer : version_writers()) names.push_back(writer.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Writers, KilledWriter, ::testing::ValuesIn(writer_names()), writer_name);

// A small tmpfs of the test's own at `folder` while it lives, when this process may mount one;
// else nothing (`mounted` false).
class SmallDisk {
 public:
  SmallDisk(const fs::path& folder, const char* size) : folder_(folder) {
    fs::create_directories(folder);
    mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool read_only() { return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
  bool mounted = false;

 private:
  fs::path folder_;
};

// Fills the file system of `folder` up to its last byte.
void fill(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string block(4096, 'x');
  while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
  }
  out.close();
  std::ofstream tail(file, std::ios::binary | std::ios::app);
  while (tail.put('x') && tail.flush()) {
  }
}

int run_once(const VersionWriter& writer, const fs::path& folder, const fs::path& log, bool big,
             ChildOptions options = {}) {
  Child child(child_args({"once", writer.name, folder.string(), big ? "big" : "small"}), log, options);
  return child.wait(60s);
}

// Whether the child's log tells `reason`.
bool tells(const std::string& log, const std::string& reason) { return log.find(reason) != std::string::npos; }

class FullDisk : public ::testing::TestWithParam<const char*> {};

TEST_P(FullDisk, AWriteThatDoesntFitFailsClearlyAndKeepsTheOldVersion) {
  const VersionWriter& writer = *find_version_writer(GetParam());
  vz::test::TempDir dir;
  const fs::path folder = dir.path() / "data";
  SmallDisk disk(folder, "1m");
  std::printf("%s: the full disk is %s\n", writer.name,
              disk.mounted ? "a 1 MiB tmpfs" : "a file-size limit of 256 KiB (EFBIG)");
  ASSERT_EQ(run_once(writer, folder, dir.path() / "first.log", false), 0);

  ChildOptions options;
  std::string reason = std::strerror(EFBIG);
  if (disk.mounted) {
    fill(folder / "filler");
    reason = std::strerror(ENOSPC);
  } else {
    options.file_size_limit = 256 * 1024;
  }
  const fs::path log = dir.path() / "full.log";
  const int status = run_once(writer, folder, log, true, options);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (writer.failure_line) reason = writer.failure_line;
  EXPECT_TRUE(tells(text, reason)) << "status " << status << ", said: " << text;
  auto read = writer.read(folder);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, std::optional<std::uint64_t>(1));

  // Room again: the next version goes through.
  fs::remove(folder / "filler");
  ASSERT_EQ(run_once(writer, folder, dir.path() / "again.log", false), 0);
  read = writer.read(folder);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, std::optional<std::uint64_t>(2));
}

INSTANTIATE_TEST_SUITE_P(Writers, FullDisk, ::testing::ValuesIn(writer_names()), writer_name);

class ReadOnlyData : public ::testing::TestWithParam<const char*> {};

TEST_P(ReadOnlyData, AWriteFailsClearlyAndKeepsTheOldVersion) {
  const VersionWriter& writer = *find_version_writer(GetParam());
  vz::test::TempDir dir;
  const fs::path folder = dir.path() / "data";
  SmallDisk disk(folder, "4m");
  ASSERT_EQ(run_once(writer, folder, dir.path() / "first.log", false), 0);
  std::string reason = std::strerror(EROFS);
  if (!disk.mounted || !disk.read_only()) {
    if (::geteuid() == 0) GTEST_SKIP() << "no read-only mount here, and root writes past file modes";
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      fs::permissions(entry.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
    reason = std::strerror(EACCES);
  }
  const fs::path log = dir.path() / "read-only.log";
  if (writer.failure_line) reason = writer.failure_line;
  const int status = run_once(writer, folder, log, false);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(tells(text, reason)) << "status " << status << ", said: " << text;
  auto read = writer.read(folder);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, std::optional<std::uint64_t>(1));
}

INSTANTIATE_TEST_SUITE_P(Writers, ReadOnlyData, ::testing::ValuesIn(writer_names()), writer_name);

// The first two quoted texts of a traced call: a rename's paths, an open's path.
std::vector<std::string> quoted_texts(const std::string& line) {
  std::vector<std::string> texts;
  for (std::size_t at = line.find('"'); at != std::string::npos && texts.size() < 2; at = line.find('"', at + 1)) {
    const std::size_t end = line.find('"', at + 1);
    if (end == std::string::npos) break;
    texts.push_back(line.substr(at + 1, end - at - 1));
    at = end;
  }
  return texts;
}

// The path strace shows for the descriptor of a flush: "fsync(5</a/b>) = 0" gives /a/b.
std::string flushed_path(const std::string& line) {
  const std::size_t open = line.find("</");
  const std::size_t close = line.find(">)", open);
  return open == std::string::npos || close == std::string::npos ? std::string()
                                                                 : line.substr(open + 1, close - open - 1);
}

// What a traced run did wrong with flushes and renames under `folder`.
std::vector<std::string> durability_faults(const std::string& trace, const fs::path& folder) {
  std::vector<std::string> faults;
  std::set<std::string> flushed;  // files flushed since they were last opened for writing
  std::set<std::string> unflushed_folders;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" = ") == std::string::npos) continue;  // not a finished call
    if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos) {
      if (!line.ends_with("= 0")) continue;
      const std::string path = flushed_path(line);
      flushed.insert(path);
      unflushed_folders.erase(path);
    } else if (line.find("openat(") != std::string::npos) {
      const auto paths = quoted_texts(line);
      if (!paths.empty() && (line.find("O_WRONLY") != std::string::npos || line.find("O_RDWR") != std::string::npos)) {
        flushed.erase(paths[0]);
      }
    } else if (line.find("rename") != std::string::npos && line.ends_with("= 0")) {
      const auto paths = quoted_texts(line);
      if (paths.size() < 2 || !paths[1].starts_with(folder.string())) continue;
      if (!flushed.contains(paths[0])) faults.push_back("renamed " + paths[0] + " over " + paths[1] + " unflushed");
      flushed.erase(paths[0]);
      flushed.insert(paths[1]);
      unflushed_folders.insert(fs::path(paths[1]).parent_path().string());
    }
  }
  for (const std::string& left : unflushed_folders) faults.push_back("a rename into " + left + " was never flushed");
  return faults;
}

class PowerCut : public ::testing::TestWithParam<const char*> {};

TEST_P(PowerCut, EveryReplacedFileIsFlushedBeforeItsRenameAndTheRenameAfter) {
  const VersionWriter& writer = *find_version_writer(GetParam());
  vz::test::TempDir dir;
  const fs::path folder = dir.path() / "data";
  // The first version creates the folders; the second replaces every file.
  ASSERT_EQ(run_once(writer, folder, dir.path() / "first.log", false), 0);
  const fs::path trace = dir.path() / "trace";
  Child child({"/usr/bin/strace", "-f", "-qq", "-y", "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2",
               "-o", trace.string(), VZ_CRASH_CHILD, "once", writer.name, folder.string(), "small"},
              dir.path() / "second.log");
  ASSERT_EQ(child.wait(60s), 0) << child.log_text();
  std::ifstream in(trace);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(text.find("rename"), std::string::npos) << "no rename traced (is strace installed?): " << child.log_text();
  EXPECT_EQ(durability_faults(text, folder), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Writers, PowerCut, ::testing::ValuesIn(writer_names()), writer_name);

}  // namespace
}  // namespace vz::crash
