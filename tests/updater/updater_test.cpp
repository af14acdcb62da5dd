// Whole updates from the TLS stub into a fake per-user install, and every way one can fail
// without touching `current`.
#include <gtest/gtest.h>

#include <random>

#include "update_server.h"

namespace vz::updater {
namespace {

namespace fs = std::filesystem;
using test::Entry;
using test::UpdateWorld;

bool no_leftovers(const fs::path& root) {
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tmp-") || name.starts_with(".download-")) return false;
  }
  return true;
}

TEST(Updater, InstallsANewerReleaseAndPrunesOlderOnes) {
  UpdateWorld world;
  fs::create_directories(world.root / "0.9.0" / "bin");  // an older version still lying around
  fs::create_directories(world.root / ".tmp-0.9.5");     // left by a crash
  world.publish("latest.json", "1.1.0", test::release_entries("1.1.0"));
  auto updater = world.updater();
  ASSERT_TRUE(updater) << updater.error();
  auto offered = updater->check();
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(*offered);
  EXPECT_EQ((*offered)->version, "1.1.0");
  auto installed = updater->download_and_install(**offered);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(world.current_target(), "1.1.0");
  EXPECT_EQ(test::read_file(world.root / "current" / "bin" / "vesmor"), "#!/bin/sh\necho 1.1.0\n");
  EXPECT_TRUE(fs::exists(world.root / "1.0.0"));  // the running version stays
  EXPECT_FALSE(fs::exists(world.root / "0.9.0"));
  EXPECT_TRUE(no_leftovers(world.root));
}

TEST(Updater, OffersNothingNotNewerThanTheRunningVersion) {
  UpdateWorld world("1.1.0");
  for (const char* version : {"1.1.0", "1.0.9", "1.1.0-nightly.3", "1.1.0+rebuild"}) {
    SCOPED_TRACE(version);
    world.publish("latest.json", version, test::release_entries(version));
    auto offered = world.updater()->check();
    ASSERT_TRUE(offered) << offered.error();
    EXPECT_FALSE(*offered);
  }
  world.serve_feed("latest.json", R"({"version": "2.0.0", "platforms": {"other-platform": {}}})");
  EXPECT_FALSE(*world.updater()->check());
}

TEST(Updater, BuildRefusesPlainHttpAndABadKey) {
  UpdateWorld world;
  EXPECT_EQ(Updater::build(world.settings(), "http://127.0.0.1/app/latest.json").error(),
            "the update feed's address isn't https");
  UpdaterSettings bad_key = world.settings();
  bad_key.pubkey = "AAAA";
  EXPECT_TRUE(Updater::build(bad_key, world.feed_url("latest.json")).error().starts_with("public key: "));
}

TEST(Updater, FailedInstallsLeaveCurrentAndNoLeftovers) {
  struct Row {
    const char* what;
    std::function<void(UpdateWorld&)> arrange;
    std::string error;
  };
  const Row rows[] = {
      {"another key's signature",
       [](UpdateWorld& w) {
         test::MinisignKey other;
         w.publish("latest.json", "1.1.0", test::release_entries("1.1.0"), &other);
       },
       "signature: key id "},
      {"hostile archive", [](UpdateWorld& w) { w.publish("latest.json", "1.1.0", {test::file("../x", "x")}); },
       "archive entry ../x: outside the folder"},
      {"no program", [](UpdateWorld& w) { w.publish("latest.json", "1.1.0", {test::folder("lib/")}); },
       "the archive holds no executable bin/vesmor"},
      {"program not executable",
       [](UpdateWorld& w) { w.publish("latest.json", "1.1.0", {test::file("bin/vesmor", "x", 0644)}); },
       "the archive holds no executable bin/vesmor"},
      {"a folder where the download goes",
       [](UpdateWorld& w) {
         w.publish("latest.json", "1.1.0", test::release_entries("1.1.0"));
         fs::create_directories(w.root / ".download-1.1.0" / "keep");
       },
       "can't write "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    UpdateWorld world;
    row.arrange(world);
    auto updater = world.updater();
    ASSERT_TRUE(updater) << updater.error();
    auto offered = updater->check();
    ASSERT_TRUE(offered && *offered);
    auto installed = updater->download_and_install(**offered);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with(row.error)) << installed.error();
    EXPECT_EQ(world.current_target(), "1.0.0");
    EXPECT_FALSE(fs::exists(world.root / "1.1.0"));
    for (const auto& entry : fs::directory_iterator(world.root)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp-")) << entry.path();
    }
  }
}

TEST(Updater, AnArchiveThatIsNotThereOrACopyOutsideTheLayoutFails) {
  UpdateWorld world;
  world.publish("latest.json", "1.1.0", test::release_entries("1.1.0"));
  auto offered = world.updater()->check();
  ASSERT_TRUE(offered && *offered);
  Release missing = **offered;
  missing.url = world.server.url("/files/none.tar.gz");
  EXPECT_EQ(world.updater()->download_and_install(missing).error(), "archive: the server answered 404");

  UpdaterSettings outside = world.settings();
  outside.layout.reset();
  outside.executable = "/usr/bin/vesmor";
  auto updater = Updater::build_for_tests(outside, world.feed_url("latest.json"), world.ca_file);
  EXPECT_EQ(updater->download_and_install(**offered).error(),
            "this copy isn't a per-user install (/usr/bin/vesmor), so it can't replace itself");
  EXPECT_EQ(world.current_target(), "1.0.0");
}

// The archive is hashed and written beside the transfer, in pieces: a large one arrives whole and
// in order, and a changed byte, a failing write or the size cap each end the download with the reason.
TEST(Updater, ALargeArchiveArrivesWholeAndKeepsItsChecks) {
  UpdateWorld world;
  std::string bytes(3 * 1024 * 1024 + 12345, '\0');
  std::mt19937 random(11);
  for (char& c : bytes) c = static_cast<char>(random());
  const fs::path archive = world.dir.path() / "big.bin";
  test::write_file(archive, bytes);
  Release release;
  release.version = "1.1.0";
  release.url = world.server.url("/files/big");
  release.signature_text = world.key.sign(archive);
  std::string changed = bytes;
  changed[2 * 1024 * 1024 + 7] ^= 1;
  world.server.on("GET", "/files/big", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(bytes, "application/octet-stream");
  });
  world.server.on("GET", "/files/changed", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(changed, "application/octet-stream");
  });

  auto updater = world.updater();
  ASSERT_TRUE(updater) << updater.error();
  const fs::path file = world.root / ".download-1.1.0";
  ASSERT_TRUE(updater->download_and_verify(release, file));
  EXPECT_EQ(test::read_file(file), bytes);

  Release tampered = release;
  tampered.url = world.server.url("/files/changed");
  EXPECT_EQ(updater->download_and_verify(tampered, file).error(), "signature: the archive doesn't match its signature");
  EXPECT_EQ(updater->download_and_verify(release, "/dev/full").error(),
            "can't write /dev/full: No space left on device");

  UpdaterSettings capped = world.settings();
  capped.max_archive_bytes = 1024 * 1024;
  auto small = Updater::build_for_tests(capped, world.feed_url("latest.json"), world.ca_file);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->download_and_verify(release, file).error(), "archive: bigger than 1048576 bytes");
}

TEST(InstallLayout, FindsTheVersionFolderOfAPerUserInstall) {
  UpdateWorld world;
  auto layout = InstallLayout::detect(world.executable);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->root, world.root);
  EXPECT_EQ(layout->version, "1.0.0");
  EXPECT_EQ(launch_path(world.executable), world.root / "current" / "bin" / "vesmor");
  for (const char* elsewhere : {"/usr/bin/vesmor", "/work/build/desktop/app/vesmor", "/x/app/latest/bin/vesmor"}) {
    EXPECT_FALSE(InstallLayout::detect(elsewhere)) << elsewhere;
    EXPECT_EQ(launch_path(elsewhere), elsewhere);
  }
}

}  // namespace
}  // namespace vz::updater
