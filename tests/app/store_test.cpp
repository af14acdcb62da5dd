#include "vz/app/state/store.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "fakes/fakes.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ManualStoreClock;
using vz::test::read_text;
using vz::test::TempDir;
using vz::test::write_text;

// Counts the writer's flushes so a test can wait for one.
struct FlushCounter {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  void hit() {
    {
      std::lock_guard lock(mutex);
      ++count;
    }
    changed.notify_all();
  }
  void await(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return count >= n; });
  }
  int now() {
    std::lock_guard lock(mutex);
    return count;
  }
};

struct StoreFixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<ManualStoreClock> clock = std::make_shared<ManualStoreClock>();
  FlushCounter flushes;
  std::shared_ptr<Store> make(const fs::path& folder) {
    StoreOptions options;
    options.clock = clock;
    options.after_flush = [this] { flushes.hit(); };
    return Store::create(folder, options);
  }
};

TEST_F(StoreFixture, WritesEveryQueuedFileOnceTheQuietPeriodHasPassed) {
  auto store = make(dir.path());
  ManualStoreClock::TimePoint start = clock->now();
  store->queue("looks.json", "{\"a\": 1}");
  store->queue("voices.json", "{}");
  store->queue("settings.json", "{\n  \"x\": true\n}");
  clock->advance(249ms, *store);
  clock->await_wait_seeing(start + 249ms);
  EXPECT_EQ(flushes.now(), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "looks.json"));

  clock->advance(1ms, *store);
  flushes.await(1);
  EXPECT_EQ(read_text(dir.path() / "looks.json"), "{\"a\": 1}");
  EXPECT_EQ(read_text(dir.path() / "voices.json"), "{}");
  EXPECT_EQ(read_text(dir.path() / "settings.json"), "{\n  \"x\": true\n}");
}

TEST_F(StoreFixture, RequestsKeepPostponingTheWriteWithoutLimit) {
  auto store = make(dir.path());
  ManualStoreClock::TimePoint t = clock->now();
  for (int i = 0; i < 100; ++i) {  // ten seconds of pushes 100 ms apart
    store->queue("settings.json", "push " + std::to_string(i));
    clock->advance(100ms, *store);
    t += 100ms;
    clock->await_wait_seeing(t);
    ASSERT_EQ(flushes.now(), 0) << "written after push " << i;
  }
  clock->advance(150ms, *store);
  flushes.await(1);
  EXPECT_EQ(read_text(dir.path() / "settings.json"), "push 99");
}

TEST_F(StoreFixture, FlushWritesAtOnceAndOnlyTheNewestText) {
  auto store = make(dir.path());
  store->queue("settings.json", "first");
  store->queue("settings.json", "second");
  store->queue("deleting.json", "[]");
  store->flush();
  EXPECT_EQ(read_text(dir.path() / "settings.json"), "second");
  EXPECT_EQ(read_text(dir.path() / "deleting.json"), "[]");
  // Nothing is left for the writer.
  store->flush();
  EXPECT_EQ(read_text(dir.path() / "settings.json"), "second");
}

TEST_F(StoreFixture, ReusesATemporaryFileLeftByACrash) {
  write_text(dir.path() / "settings.json.tmp", "half a file from before that is longer");
  auto store = make(dir.path());
  store->queue("settings.json", "new");
  store->flush();
  EXPECT_EQ(read_text(dir.path() / "settings.json"), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "settings.json.tmp"));
}

TEST_F(StoreFixture, AFailedFileIsLoggedOnceAndTheOthersAreStillWritten) {
  write_text(dir.path() / "settings.json", "old settings");
  fs::create_directory(dir.path() / "settings.json.tmp");  // the temporary file can't be made
  auto store = make(dir.path());
  store->queue("looks.json", "looks");
  store->queue("settings.json", "new settings");
  ::testing::internal::CaptureStderr();
  store->flush();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "Vesmor: couldn't save settings.json: Is a directory\n");
  EXPECT_EQ(read_text(dir.path() / "settings.json"), "old settings");
  EXPECT_EQ(read_text(dir.path() / "looks.json"), "looks");
  // The failed text is not queued again.
  ::testing::internal::CaptureStderr();
  store->flush();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(StoreFixture, AFolderThatIsAFileFailsEveryFile) {
  fs::path folder = dir.path() / "data";
  write_text(folder, "not a folder");
  auto store = make(folder);
  for (const char* name : {"looks.json", "voices.json", "settings.json"}) store->queue(name, "x");
  ::testing::internal::CaptureStderr();
  store->flush();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "Vesmor: couldn't save looks.json: Not a directory\n"
            "Vesmor: couldn't save settings.json: Not a directory\n"
            "Vesmor: couldn't save voices.json: Not a directory\n");
  EXPECT_EQ(read_text(folder), "not a folder");
}

TEST(Store, TheRealClockWritesAfterTheQuietPeriod) {
  TempDir dir;
  FlushCounter flushes;
  StoreOptions options;
  options.quiet_period = 1ms;
  options.after_flush = [&] { flushes.hit(); };
  auto store = Store::create(dir.path(), options);
  store->queue("voices.json", "{}");
  flushes.await(1);
  EXPECT_EQ(read_text(dir.path() / "voices.json"), "{}");
}

}  // namespace
}  // namespace vz::app
