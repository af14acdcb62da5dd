// The per-user install: made by scripts/install-user, and recognised by the single-instance rule
// across version folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include "update_server.h"
#include "vz/core/process.h"
#include "vz/shell/single_instance.h"

namespace vz::updater {
namespace {

namespace fs = std::filesystem;

TEST(InstallUser, UnpacksAPackageIntoTheLayoutAndLinksTheLauncher) {
  vz::test::TempHome home;
  vz::test::TempDir dir;
  const fs::path package = dir.path() / "vesmor-1.2.3-linux-x86_64.tar.gz";
  test::write_archive(package, test::release_entries("1.2.3"));
  auto installed = vz::core::run_capture({VZ_SOURCE_DIR "/scripts/install-user", package.string()});
  ASSERT_TRUE(installed);
  ASSERT_TRUE(installed->status.success()) << installed->err;

  const fs::path launcher = fs::path(std::getenv("HOME")) / ".local" / "bin" / "vesmor";
  auto version = vz::core::run_capture({launcher.string(), "--version"});
  ASSERT_TRUE(version);
  EXPECT_EQ(version->out, "1.2.3\n");
  const fs::path app = fs::path(std::getenv("XDG_DATA_HOME")) / "vesmor" / "app";
  EXPECT_EQ(fs::read_symlink(app / "current"), "1.2.3");
  auto layout = InstallLayout::detect(fs::canonical(launcher));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->version, "1.2.3");
  EXPECT_NE(test::read_file(fs::path(std::getenv("XDG_DATA_HOME")) / "applications" / "vesmor.desktop")
                .find("Exec=" + launcher.string() + "\n"),
            std::string::npos);

  // Not a package name: refused, nothing installed.
  const fs::path odd = dir.path() / "something.tar.gz";
  fs::copy_file(package, odd);
  auto refused = vz::core::run_capture({VZ_SOURCE_DIR "/scripts/install-user", odd.string()});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->status.success());
}

TEST(SingleInstance, AnUpdatedCopyFindsTheOldVersionStillRunning) {
  test::UpdateWorld world;
  // A real program in the old version folder, so /proc names it as the executable.
  fs::remove(world.executable);
  fs::copy_file("/bin/sleep", world.executable);
  vz::core::SpawnOptions options;
  auto old_copy = vz::core::Child::spawn({world.executable.string(), "30"}, options);
  ASSERT_TRUE(old_copy);
  fs::create_directories(world.root / "1.1.0" / "bin");
  const fs::path updated = world.root / "1.1.0" / "bin" / "vesmor";
  fs::copy_file("/bin/sleep", updated);
  std::vector<pid_t> found;
  for (int i = 0; i < 200 && found.empty(); ++i) {   // until the child has exec'd
    found = vz::shell::find_other_copies(updated, ::getuid(), ::getpid());
    if (found.empty()) usleep(10'000);
  }
  EXPECT_EQ(found, std::vector<pid_t>{old_copy->pid()});
  // Another install's copy is another program.
  EXPECT_FALSE(vz::shell::same_program(world.executable, "/elsewhere/vesmor/app/1.0.0/bin/vesmor"));
}

}  // namespace
}  // namespace vz::updater
