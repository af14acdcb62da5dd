// The update thread with the real self-updater against the TLS stub, on a fake per-user install.
#include <gtest/gtest.h>

#include "fakes/cmd_fakes.h"
#include "update_server.h"
#include "vz/app/shell/update_thread.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using vz::updater::test::UpdateWorld;

struct SelfUpdateFixture : test::CmdFixture {
  UpdateWorld world;
  std::shared_ptr<update::Ready> ready = std::make_shared<update::Ready>();
  std::chrono::system_clock::time_point now{};
  int passes_left = 1;
  std::function<void()> between_passes = [] {};

  void SetUp() override {
    CmdFixture::SetUp();
    (void)take_update_check_now();
  }
  std::string run_passes(int passes, const std::string& base) {
    passes_left = passes;
    UpdateThreadEnv env;
    env.check_and_install = [this](const std::string& feed, const std::optional<std::string>& held) {
      return check_and_install_with(vz::updater::Updater::build_for_tests(world.settings(), feed, world.ca_file), held);
    };
    env.wall_now = [this] { return now; };
    env.sleep = [this](std::chrono::seconds wait) {
      now += wait;
      between_passes();
    };
    env.another_pass = [this] { return --passes_left > 0; };
    ::testing::internal::CaptureStderr();
    update_thread(handle->app, ready, base, env);
    return ::testing::internal::GetCapturedStderr();
  }
  int gets_of(const std::string& path) {
    int n = 0;
    for (const auto& request : world.server.requests()) n += request.path == path;
    return n;
  }
};

TEST_F(SelfUpdateFixture, InstallsOnceThenFindsNothingNewer) {
  world.publish("latest.json", "1.1.0", vz::updater::test::release_entries("1.1.0"));
  between_passes = [] { raise_update_check_now(); };
  const int menus = shell->menus;
  std::string log = run_passes(2, world.server.url(""));
  EXPECT_NE(log.find("Vesmor: 1.1.0 is installed, waiting for a restart\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Vesmor: checked for an update: none newer\n"), std::string::npos) << log;
  EXPECT_EQ(world.current_target(), "1.1.0");
  EXPECT_EQ(**ready->version.lock(), "1.1.0");
  EXPECT_EQ(shell->menus, menus + 1);
  EXPECT_EQ(world.archive_gets(), 1);
}

TEST_F(SelfUpdateFixture, EarlyUpdatesReadTheNightlyFeed) {
  world.publish("nightly.json", "1.1.0-nightly.1", vz::updater::test::release_entries("1.1.0-nightly.1"));
  between_passes = [this] {
    if (gets_of("/app/nightly.json") == 0) {
      EXPECT_TRUE(run("set_early_updates", vz::core::Json::parse(R"({"on":true})")).ok);
    }
  };
  std::string log = run_passes(2, world.server.url(""));
  EXPECT_EQ(gets_of("/app/latest.json"), 1);
  EXPECT_EQ(gets_of("/app/nightly.json"), 1);
  EXPECT_EQ(world.current_target(), "1.1.0-nightly.1");
}

TEST_F(SelfUpdateFixture, FailuresAreOneCheckingLine) {
  struct Row {
    const char* what;
    std::string base;
    bool missing_archive;
  };
  const Row rows[] = {
      {"http address", "http://127.0.0.1:1", false},
      {"archive not found", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    world.publish("latest.json", "1.1.0", vz::updater::test::release_entries("1.1.0"));
    if (row.missing_archive) world.withdraw("/files/1.1.0.tar.gz");
    std::string log = run_passes(1, row.base.empty() ? world.server.url("") : row.base);
    int lines = 0;
    for (std::size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1)) ++lines;
    EXPECT_EQ(lines, 1) << log;
    EXPECT_TRUE(log.starts_with("Vesmor: checking for an update: ")) << log;
    EXPECT_EQ(world.current_target(), "1.0.0");
  }
}

}  // namespace
}  // namespace vz::app
