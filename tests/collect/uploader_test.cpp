// The uploader thread with fake jobs: its passes, gates, back-off, pauses, holds and shutdown,
// and the battery reading of the power-supply tree.
#include "vz/collect/upload/uploader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_uploader_clock.h"
#include "vz/collect/upload/battery.h"
#include "vz/test/temp_dir.h"

namespace vz::collect {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeUploaderClock;
namespace fs = std::filesystem;

// The system clock, counting how often the worker reads the wall clock (a few times per pass).
class CountingClock final : public UploaderClock {
 public:
  std::chrono::system_clock::time_point wall_now() override {
    ++reads;
    return system_uploader_clock()->wall_now();
  }
  std::chrono::steady_clock::time_point uptime_now() override { return system_uploader_clock()->uptime_now(); }
  void wait(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
            std::chrono::nanoseconds bound) override {
    system_uploader_clock()->wait(signal, lock, bound);
  }
  void pause(std::chrono::nanoseconds duration) override { system_uploader_clock()->pause(duration); }
  std::atomic<std::uint64_t> reads{0};
};

class UploaderTest : public ::testing::Test {
 protected:
  UploaderTest() {
    fs::create_directories(root());
    uploader_->clock = clock_;
    uploader_->battery_check = false;
    uploader_->battery_low = [this](std::uint8_t) {
      ++battery_reads_;
      return battery_is_low_;
    };
  }

  fs::path root() const { return dir_.path() / "recordings"; }
  void sign_in() { cloud_->replace_saved(Saved{"http://127.0.0.1:1", "user-1", "token-1", "me@example.com"}); }

  // A prepared candidate; `segments` its segments.json.
  fs::path candidate(const std::string& name, const std::string& segments = "{}") {
    const fs::path folder = root() / name;
    fs::create_directories(folder);
    std::ofstream(folder / "segments.json") << segments;
    std::ofstream(folder / "windows.json") << "{}";
    std::ofstream(folder / "raw.mp4") << "video";
    return folder;
  }

  // Quits at the n-th wait.
  void quit_after_waits(std::size_t n) {
    clock_->on_wait = [this, n] {
      if (clock_->waits().size() >= n) uploader_->quit.store(true);
    };
  }

  void run() { upload_worker(uploader_, jobs_); }

  static std::expected<UploadOutcome, UploadError> fails(std::string text = "down") {
    return std::unexpected(UploadError::cloud(CloudError::unreachable(std::move(text))));
  }

  vz::test::TempDir dir_;
  std::shared_ptr<Cloud> cloud_ = std::make_shared<Cloud>("http://127.0.0.1:1", dir_.path(), CloudLimits{});
  std::shared_ptr<Uploader> uploader_ = std::make_shared<Uploader>(cloud_, root());
  std::shared_ptr<FakeUploaderClock> clock_ = std::make_shared<FakeUploaderClock>();
  std::atomic<int> battery_reads_{0};
  bool battery_is_low_ = false;
  std::vector<fs::path> uploads_;
  std::atomic<std::size_t> upload_count_{0};  // for a test that watches the uploads while they run
  std::vector<std::chrono::system_clock::time_point> upload_times_;
  std::function<std::expected<UploadOutcome, UploadError>(const fs::path&)> upload_ = [](const fs::path&) {
    return fails();
  };
  UploaderJobs jobs_{[](Uploader&, const fs::path&, std::string_view, const core::Json&) {
                       return std::expected<void, UploadError>();
                     },
                     [this](Uploader& u, const fs::path& folder) {
                       uploads_.push_back(folder);
                       upload_times_.push_back(u.clock->wall_now());
                       ++upload_count_;
                       return upload_(folder);
                     }};
};

TEST_F(UploaderTest, FailuresBackOffFiveFifteenSixtyThenThreeHundredSeconds) {
  sign_in();
  candidate("20260101-000000_auto");
  clock_->on_wait = [this] {
    if (uploads_.size() >= 6) uploader_->quit.store(true);
  };
  testing::internal::CaptureStderr();
  run();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_GE(upload_times_.size(), 6u);
  std::vector<std::int64_t> gaps;
  for (std::size_t i = 1; i < 6; ++i) {
    gaps.push_back(std::chrono::duration_cast<std::chrono::seconds>(upload_times_[i] - upload_times_[i - 1]).count());
  }
  EXPECT_EQ(gaps, (std::vector<std::int64_t>{5, 15, 60, 300, 300}));
  for (const char* seconds : {"5", "15", "60", "300"}) {
    EXPECT_NE(log.find(std::string("vz-collect: couldn't send 20260101-000000_auto: can't reach the server: down; "
                                   "trying it again in ") +
                       seconds + " s, the others meanwhile\n"),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(uploader_->status().last_error, "can't reach the server: down");
  for (const auto wait : clock_->waits()) EXPECT_LE(wait, std::chrono::nanoseconds(10s)) << "slices of at most 10 s";
}

TEST_F(UploaderTest, EmptyRootWaitsTheIntervalWithoutGatesAndAnUnfinishedPartOneSecond) {
  uploader_->battery_check = true;
  uploader_->set_status(std::string("earlier"));
  quit_after_waits(3);
  run();
  std::chrono::nanoseconds waited{0};
  for (const auto wait : clock_->waits()) waited += wait;
  EXPECT_EQ(waited, std::chrono::nanoseconds(30s)) << "one pass: 10 + 10 + 10";
  EXPECT_EQ(battery_reads_.load(), 0);
  EXPECT_EQ(uploader_->status().status, "earlier");

  // A part being recorded: passes come a second apart.
  const fs::path part = root() / "20260101-000000_onboard";
  fs::create_directories(part);
  std::ofstream(part / "recording.json")
      << R"({"meta": {"recording": "R", "part": 1}, "frames": 1, "last_ms": 0, "at": "x"})";
  uploader_->quit.store(false);
  clock_ = std::make_shared<FakeUploaderClock>();
  uploader_->clock = clock_;
  quit_after_waits(2);
  run();
  EXPECT_EQ(clock_->waits(), (std::vector<std::chrono::nanoseconds>{1s, 1s}));
}

TEST_F(UploaderTest, SignedOutOnlyPrepares) {
  candidate("20260101-000000_auto");
  int prepared = 0;
  const fs::path unprepared = root() / "20260101-000100_auto";
  fs::create_directories(unprepared);
  std::ofstream(unprepared / "segments.json") << "{}";
  std::ofstream(unprepared / "raw.mp4") << "video";
  jobs_.prepare = [&](Uploader&, const fs::path& folder, std::string_view name, const core::Json&) {
    EXPECT_EQ(folder, unprepared);
    EXPECT_EQ(name, "20260101-000100_auto");
    ++prepared;
    return std::expected<void, UploadError>();
  };
  quit_after_waits(1);
  run();
  EXPECT_EQ(prepared, 1);
  EXPECT_TRUE(uploads_.empty());
  EXPECT_EQ(uploader_->status().status, "not signed in");
}

TEST_F(UploaderTest, ALowBatteryHoldsUploadsAndIsReadAtMostOncePerMinute) {
  sign_in();
  candidate("20260101-000000_auto");
  uploader_->battery_check = true;
  battery_is_low_ = true;
  quit_after_waits(30);  // ten passes of 30 s: at 0, 30, ..., 270 s
  run();
  EXPECT_TRUE(uploads_.empty());
  EXPECT_EQ(uploader_->status().status, "low battery");
  EXPECT_EQ(battery_reads_.load(), 4) << "at 0, 90, 180 and 270 s: more than 60 s apart";
}

TEST_F(UploaderTest, LaterPartsWaitWhileAnEarlierOneBacksOff) {
  sign_in();
  const fs::path one = candidate("20260101-000000_onboard", R"({"recording": "R", "part": 1})");
  candidate("20260101-000100_onboard", R"({"recording": "R", "part": 2})");
  candidate("20260101-000200_onboard", R"({"recording": "R", "part": 3})");
  const fs::path other = candidate("20260101-000300_onboard", R"({"recording": "S", "part": 1})");
  quit_after_waits(1);
  testing::internal::CaptureStderr();
  run();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(uploads_, (std::vector<fs::path>{one, other}));
}

TEST_F(UploaderTest, AskAgainIsRetriedOnceAndProgressLeavesNoPause) {
  sign_in();
  const fs::path folder = candidate("20260101-000000_auto");
  int calls = 0;
  upload_ = [&](const fs::path&) -> std::expected<UploadOutcome, UploadError> {
    ++calls;
    if (calls == 1) return std::unexpected(UploadError{CloudError::server_said(403, "x"), false, true});
    if (calls == 3) uploader_->quit.store(true);
    return UploadOutcome{};  // sent, but the folder stays: the next pass comes at once
  };
  testing::internal::CaptureStderr();
  run();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("vz-collect: " + folder.string() + ": server said 403: x; asking for new links\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(uploads_.size(), 3u);
  EXPECT_TRUE(clock_->waits().empty()) << "no pause after a pass that sent";
  EXPECT_EQ(uploader_->status().sent_count, 2u);

  // Two asks in a row: the second is final and backs off.
  uploader_->quit.store(false);
  uploads_.clear();
  upload_ = [](const fs::path&) -> std::expected<UploadOutcome, UploadError> {
    return std::unexpected(UploadError{CloudError::server_said(404, "x"), false, true});
  };
  quit_after_waits(clock_->waits().size() + 1);
  testing::internal::CaptureStderr();
  run();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(uploads_.size(), 2u);
}

TEST_F(UploaderTest, ARefusalDeletesTheFolderAndIsNeverRetried) {
  sign_in();
  const fs::path folder = candidate("20260101-000000_onboard");
  upload_ = [](const fs::path&) -> std::expected<UploadOutcome, UploadError> {
    return std::unexpected(UploadError{CloudError::server_said(413, "too big"), true, false});
  };
  quit_after_waits(1);
  testing::internal::CaptureStderr();
  run();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(folder));
  const UploaderStatus status = uploader_->status();
  EXPECT_EQ(status.refused_count, 1u);
  ASSERT_TRUE(status.last_refused);
  EXPECT_EQ(status.last_refused->name, "20260101-000000_onboard");
  EXPECT_FALSE(status.last_error);
}

TEST_F(UploaderTest, AWakeDuringAnUploadEndsTheNextSleep) {
  sign_in();
  uploader_->clock = system_uploader_clock();
  uploader_->backoff = {30s};
  candidate("20260101-000000_auto");
  upload_ = [this](const fs::path&) {
    uploader_->wake();
    uploader_->set_status(std::string("marker"));
    return fails();
  };
  testing::internal::CaptureStderr();
  auto handle = UploaderHandle::start(uploader_, jobs_);
  // The second pass clears the status once past the gates; without the kept wake it would come
  // only after 30 s.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until && (upload_count_ == 0 || uploader_->status().status)) {
    std::this_thread::sleep_for(5ms);
  }
  handle.reset();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(uploads_.size(), 1u);
  EXPECT_FALSE(uploader_->status().status);
}

TEST_F(UploaderTest, AHoldOverBackedOffFoldersWaitsInsteadOfSpinning) {
  sign_in();
  auto clock = std::make_shared<CountingClock>();
  uploader_->clock = clock;
  uploader_->backoff = {60s};
  candidate("20260101-000000_auto");
  candidate("20260101-000100_auto");
  testing::internal::CaptureStderr();
  auto handle = UploaderHandle::start(uploader_, jobs_);
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until && uploader_->status().last_error == std::nullopt) {
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(50ms);  // both failed; the worker sleeps
  {
    UploaderHold hold(*uploader_);
    EXPECT_EQ(uploader_->status().status, "paused by the app");
    uploader_->wake();  // ends the sleep: the passes now run while held
    const std::uint64_t before = clock->reads.load();
    std::this_thread::sleep_for(2s);
    EXPECT_LT(clock->reads.load() - before, 30u) << "a few passes at most";
  }
  EXPECT_FALSE(uploader_->hold.load());
  EXPECT_FALSE(uploader_->status().status == std::optional<std::string>("paused by the app"));
  const auto start = std::chrono::steady_clock::now();
  handle.reset();
  testing::internal::GetCapturedStderr();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "shutdown cuts the sleep short";
  EXPECT_EQ(uploads_.size(), 2u);
}

// What a removed folder's upload meets: its files are gone.
std::expected<UploadOutcome, UploadError> sent_unless_gone(const fs::path& folder) {
  if (!fs::exists(folder)) return std::unexpected(UploadError::io(IoError::system(ENOENT)));
  fs::remove_all(folder);
  return UploadOutcome{};
}

TEST_F(UploaderTest, AHoldBetweenTheListingAndTheUploadsListsTheRootAgain) {
  sign_in();
  const fs::path one = candidate("20260101-000000_auto");
  const fs::path two = candidate("20260101-000100_auto");
  const fs::path three = candidate("20260101-000200_auto");
  // The battery is read after the pass has listed the root and before it uploads: the user
  // deletes a recording right then.
  uploader_->battery_check = true;
  uploader_->battery_low = [&](std::uint8_t) {
    if (battery_reads_++ == 0) {
      UploaderHold hold(*uploader_);
      fs::remove_all(two);
    }
    return false;
  };
  upload_ = sent_unless_gone;
  quit_after_waits(1);
  testing::internal::CaptureStderr();
  run();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(uploads_, (std::vector<fs::path>{one, three})) << log;
  EXPECT_FALSE(uploader_->status().last_error);
  EXPECT_EQ(uploader_->status().sent_count, 2u);
}

TEST_F(UploaderTest, AFolderRemovedWhileListedIsDroppedWithoutAnErrorOrARetry) {
  sign_in();
  const fs::path one = candidate("20260101-000000_auto");
  const fs::path two = candidate("20260101-000100_auto");
  const fs::path three = candidate("20260101-000200_auto");
  upload_ = [&](const fs::path& folder) {
    if (folder == one) fs::remove_all(two);  // removed by someone else meanwhile
    return sent_unless_gone(folder);
  };
  quit_after_waits(1);
  testing::internal::CaptureStderr();
  run();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(uploads_, (std::vector<fs::path>{one, two, three}));
  EXPECT_NE(log.find("vz-collect: 20260101-000100_auto was removed before it was sent\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("trying it again"), std::string::npos) << log;
  const UploaderStatus status = uploader_->status();
  EXPECT_FALSE(status.last_error);
  EXPECT_EQ(status.sent_count, 2u);
}

TEST_F(UploaderTest, RefusedFoldersAreStrippedAtStartAndNeverOffered) {
  sign_in();
  const fs::path refused = candidate("20260101-000000_auto");
  std::ofstream(refused / "upload.json") << R"({"put_done": false, "rejected": "no", "done": false})";
  fs::create_directories(refused / "clips");
  quit_after_waits(1);
  run();
  EXPECT_TRUE(uploads_.empty());
  EXPECT_TRUE(fs::exists(refused / "segments.json"));
  EXPECT_TRUE(fs::exists(refused / "windows.json"));
  EXPECT_FALSE(fs::exists(refused / "raw.mp4"));
  EXPECT_FALSE(fs::exists(refused / "clips"));
}

TEST_F(UploaderTest, NoteFailureWalksTheListAndEmptyMeansAMinute) {
  Retries retries;
  const auto start = clock_->wall_now();
  for (const auto want : {5s, 15s, 60s, 300s, 300s}) {
    const Retry r = note_failure(*uploader_, retries, "/r/a");
    EXPECT_EQ(r.retry_at - start, want);
  }
  EXPECT_EQ(retries.at("/r/a").count, 5u);
  uploader_->backoff.clear();
  EXPECT_EQ(note_failure(*uploader_, retries, "/r/b").retry_at - start, std::chrono::system_clock::duration(60s));
}

TEST(BatterySource, LowOnlyWhenABatteryDischargesBelowTheMinimum) {
  struct Supply {
    const char* name;
    const char* type;
    const char* status;
    const char* capacity;  // nullptr: no such file
  };
  struct Case {
    const char* what;
    std::vector<Supply> supplies;
    bool low;
  };
  const Case cases[] = {
      {"19 % discharging", {{"AC", "Mains", nullptr, nullptr}, {"BAT0", "Battery", "Discharging", "19"}}, true},
      {"20 % discharging", {{"BAT0", "Battery", "Discharging", "20"}}, false},
      {"charging", {{"BAT0", "Battery", "Charging", "5"}}, false},
      {"full", {{"BAT0", "Battery", "Full", "100"}}, false},
      {"no battery", {{"AC", "Mains", nullptr, nullptr}}, false},
      {"capacity unreadable", {{"BAT0", "Battery", "Discharging", nullptr}}, false},
      {"capacity not a number", {{"BAT0", "Battery", "Discharging", "low"}}, false},
      {"the second battery low",
       {{"BAT0", "Battery", "Discharging", "80"}, {"BAT1", "Battery", "Discharging", "3"}},
       true},
  };
  for (const Case& c : cases) {
    vz::test::TempDir dir;
    for (const Supply& s : c.supplies) {
      const fs::path supply = dir.path() / s.name;
      fs::create_directories(supply);
      std::ofstream(supply / "type") << s.type << "\n";
      if (s.status) std::ofstream(supply / "status") << s.status << "\n";
      if (s.capacity) std::ofstream(supply / "capacity") << s.capacity << "\n";
    }
    EXPECT_EQ(BatterySource(dir.path()).low(20), c.low) << c.what;
  }
  EXPECT_FALSE(BatterySource("/nonexistent/power_supply").low(20));
}

}  // namespace
}  // namespace vz::collect
