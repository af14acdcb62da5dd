// The release archive of this build, made by scripts/package and installed by scripts/install-user
// into a temporary home: the whole path a user's first install takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "update_server.h"
#include "vz/core/process.h"
#include "vz/test/temp_dir.h"
#include "vz/updater/install_layout.h"

namespace vz::updater {
namespace {

namespace fs = std::filesystem;

TEST(Package, TheBuildsArchiveInstallsIntoThePerUserLayout) {
  vz::test::TempDir out;
  auto packaged = vz::core::run_capture({VZ_SOURCE_DIR "/scripts/package", VZ_BUILD_DIR, out.path().string()});
  ASSERT_TRUE(packaged);
  ASSERT_TRUE(packaged->status.success()) << packaged->err;
  const fs::path archive = out.path() / ("vesmor-" VZ_VERSION "-linux-x86_64.tar.gz");
  EXPECT_EQ(packaged->out, archive.string() + "\n");
  ASSERT_TRUE(fs::is_regular_file(archive));

  // Every entry lies inside the version folder the archive is unpacked into.
  auto listed = vz::core::run_capture({"tar", "-tzf", archive.string()});
  ASSERT_TRUE(listed);
  ASSERT_TRUE(listed->status.success()) << listed->err;
  std::set<std::string> entries;
  std::istringstream lines(listed->out);
  for (std::string entry; std::getline(lines, entry);) {
    EXPECT_TRUE(entry.starts_with("./")) << entry;
    EXPECT_EQ(fs::path(entry).lexically_normal().string().find(".."), std::string::npos) << entry;
    entries.insert(entry);
  }
  for (const char* want : {"./bin/vesmor", "./lib/", "./share/vesmor/"}) EXPECT_TRUE(entries.contains(want)) << want;

  vz::test::TempHome home;
  auto installed = vz::core::run_capture({VZ_SOURCE_DIR "/scripts/install-user", archive.string()});
  ASSERT_TRUE(installed);
  ASSERT_TRUE(installed->status.success()) << installed->err;
  const fs::path launcher = fs::path(std::getenv("HOME")) / ".local" / "bin" / "vesmor";
  auto layout = InstallLayout::detect(fs::canonical(launcher));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->version, VZ_VERSION);
  auto version = vz::core::run_capture({launcher.string(), "--version"});
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->status.success()) << version->err;
  EXPECT_EQ(version->out, "Vesmor " VZ_VERSION "\n");
}

}  // namespace
}  // namespace vz::updater
