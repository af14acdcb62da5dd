// The update thread's schedule, feed choice, outcomes and tray rebuild, on a fake wall clock with
// a scripted self-updater.
#include <gtest/gtest.h>

#include "fakes/cmd_fakes.h"
#include "vz/app/shell/update_thread.h"

namespace vz::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

struct UpdateFixture : test::CmdFixture {
  std::shared_ptr<update::Ready> ready = std::make_shared<update::Ready>();
  Clock::time_point now = Clock::time_point(std::chrono::hours(24 * 365 * 50));
  int passes_left = 1;
  int pass = 0;
  std::vector<std::string> feeds;
  std::vector<std::optional<std::string>> readies;
  UpdateAnswer answer = std::optional<std::string>();
  std::function<void(int pass)> between_passes = [](int) {};

  void SetUp() override {
    CmdFixture::SetUp();
    (void)take_update_check_now();
  }

  UpdateThreadEnv env() {
    UpdateThreadEnv e;
    e.check_and_install = [this](const std::string& feed, const std::optional<std::string>& held) {
      feeds.push_back(feed);
      readies.push_back(held);
      return answer;
    };
    e.wall_now = [this] { return now; };
    e.sleep = [this](std::chrono::seconds wait) {
      now += wait;
      between_passes(++pass);
    };
    e.another_pass = [this] { return --passes_left > 0; };
    return e;
  }
  // Runs `passes` passes and answers the log lines written meanwhile.
  std::string run_passes(int passes, const std::string& base = "https://api.test") {
    passes_left = passes;
    ::testing::internal::CaptureStderr();
    update_thread(handle->app, ready, base, env());
    return ::testing::internal::GetCapturedStderr();
  }
  static int count(const std::string& text, const std::string& line) {
    int n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
};

TEST_F(UpdateFixture, ChecksAtOnceThenOncePerHour) {
  // Two hours of passes, 30 s apart: the checks at 0 s, 3600 s and 7200 s.
  std::string log = run_passes(241);
  EXPECT_EQ(count(log, "Vesmor: checked for an update: none newer\n"), 3) << log;
  ASSERT_EQ(feeds.size(), 3u);
  EXPECT_EQ(feeds[0], "https://api.test/app/latest.json");
}

TEST_F(UpdateFixture, TheCheckNowFlagAndABackwardClockCheckAgain) {
  between_passes = [this](int pass) {
    if (pass == 3) raise_update_check_now();
    if (pass == 6) now -= 1h;
  };
  run_passes(10);
  EXPECT_EQ(feeds.size(), 3u);  // the first pass, the fourth (flag) and the seventh (clock)
}

TEST_F(UpdateFixture, EarlyUpdatesUseTheNightlyFeedWithinOnePass) {
  between_passes = [this](int pass) {
    if (pass == 2) {
      Answer a = run("set_early_updates", vz::core::Json::parse(R"({"on":true})"));
      EXPECT_TRUE(a.ok) << a.body;
    }
  };
  run_passes(5);
  ASSERT_EQ(feeds.size(), 2u);
  EXPECT_EQ(feeds[1], "https://api.test/app/nightly.json");
}

TEST_F(UpdateFixture, AnInstallIsRecordedAndShownInTheTrayOnce) {
  answer = std::optional<std::string>("1.1.0");
  between_passes = [this](int) { raise_update_check_now(); };
  const int menus_before = shell->menus;
  std::string log = run_passes(2);
  EXPECT_EQ(count(log, "Vesmor: 1.1.0 is installed, waiting for a restart\n"), 2) << log;
  EXPECT_EQ(**ready->version.lock(), "1.1.0");
  EXPECT_EQ(shell->menus, menus_before + 2);
  EXPECT_TRUE(shell->events.empty());  // no state event
  // The second check is told what is ready already, so the updater can skip it.
  ASSERT_EQ(readies.size(), 2u);
  EXPECT_EQ(readies[0], std::nullopt);
  EXPECT_EQ(readies[1], "1.1.0");
}

TEST_F(UpdateFixture, FailuresAreOneLineEach) {
  answer = std::unexpected(std::string("signature: key id 1 is not ours"));
  shell->menu_error = "menu broke";
  std::string log = run_passes(1);
  EXPECT_EQ(log, "Vesmor: checking for an update: signature: key id 1 is not ours\n");
  EXPECT_FALSE(**ready->version.lock());
}

TEST_F(UpdateFixture, AMenuFailureAfterAnInstallIsLoggedAndTheUpdateStaysReady) {
  answer = std::optional<std::string>("2.0.0");
  shell->menu_error = "menu broke";
  std::string log = run_passes(1);
  EXPECT_NE(log.find("Vesmor: menu broke\n"), std::string::npos) << log;
  EXPECT_EQ(**ready->version.lock(), "2.0.0");
}

TEST_F(UpdateFixture, AnUnparsableAddressEndsTheThreadSilently) {
  std::string log = run_passes(100, "not a url");
  EXPECT_EQ(log, "");
  EXPECT_TRUE(feeds.empty());
  EXPECT_EQ(pass, 0);
}

TEST(UpdateFeedUrl, PicksTheFileByTheSwitch) {
  EXPECT_EQ(update_feed_url("https://a.test", false), "https://a.test/app/latest.json");
  EXPECT_EQ(update_feed_url("https://a.test", true), "https://a.test/app/nightly.json");
  EXPECT_EQ(update_feed_url("https://[::1", false), std::nullopt);
}

}  // namespace
}  // namespace vz::app
