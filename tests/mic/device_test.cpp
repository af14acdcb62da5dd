// The virtual microphone device and its feed, driven by a simulated audio host on a fake clock, with
// the test-mode broker at the product's socket name in a temporary runtime folder.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mic_test_support.h"
#include "vz/mic/broker_client.h"
#include "vz/mic/device.h"

namespace {

using namespace std::chrono_literals;
using vz::mic::Feed;
using vz::mic::test::Child;

// What the device would have sent to the system log.
struct LogLines {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> lines;
  vz::mic::DriverLog sink() {
    return [this](int level, std::string_view text) {
      std::lock_guard lock(mutex);
      lines.emplace_back(level, std::string(text));
    };
  }
  int count(const std::string& text) {
    std::lock_guard lock(mutex);
    int n = 0;
    for (const auto& [level, line] : lines) n += line == text;
    return n;
  }
};

// An audio host as the device sees it: clients start and stop input, the host asks for zero time
// stamps and reads input at sample times.
class SimulatedHost {
 public:
  explicit SimulatedHost(vz::mic::Driver& driver) : driver_(driver) {}
  void start_client() {
    if (clients_ == 0) driver_.handler->OnStartIO();
    driver_.device->StartIOImpl(next_id_++, clients_++);
  }
  void stop_client() {
    driver_.device->StopIOImpl(0, --clients_);
    if (clients_ == 0) driver_.handler->OnStopIO();
  }
  std::vector<float> read(double sample_time, uint32_t frames) {
    std::vector<float> buffer(frames, std::numeric_limits<float>::quiet_NaN());
    driver_.handler->OnReadClientInput(1, driver_.stream.get(), 0, sample_time, buffer.data(), frames * 4);
    return buffer;
  }
  struct ZeroStamp {
    double sample_time;
    uint64_t host_time;
    uint64_t seed;
  };
  ZeroStamp zero_stamp() {
    ZeroStamp z{};
    EXPECT_EQ(driver_.device->GetZeroTimeStampImpl(1, &z.sample_time, &z.host_time, &z.seed), 0);
    return z;
  }

 private:
  vz::mic::Driver& driver_;
  uint32_t clients_ = 0;
  uint32_t next_id_ = 1;
};

class DeviceTest : public testing::Test {
 protected:
  Feed::Options fast_feed() {
    Feed::Options o;
    o.log = log_.sink();
    o.watchdog_period = 20ms;
    return o;
  }
  void start_broker() {
    broker_.emplace(std::vector<std::string>{VZ_TEST_BROKER, "--test", VZ_MIC_SERVICE});
    ASSERT_TRUE(broker_->wait_for_line("broker: up:"));
  }
  // One block of tone written by the allowed writer, ending ahead_ms from now; its end frame.
  int64_t write_block(const char* ahead_ms, const char* rate = "48000") {
    auto o = Child::with_argv({VZ_WRITER_HELPER, "--once", "--ahead-ms", ahead_ms, "--rate", rate});
    o.stdout_to_log = true;
    Child writer(o);
    EXPECT_EQ(writer.wait_exit(), 0);
    for (const auto& line : writer.lines()) {
      if (line.starts_with("head ")) return std::stoll(line.substr(5));
    }
    ADD_FAILURE() << "writer printed no head";
    return 0;
  }
  void set_clock_frame(int64_t frame, uint32_t rate = 48000) { ticks_ = vz_mic_host_of(frame, rate); }

  vz::mic::test::TempRuntime runtime_;
  LogLines log_;
  Feed feed_{fast_feed()};
  uint64_t ticks_ = vz_mic_host_of(1'000'000, 48000);
  std::unique_ptr<vz::mic::Driver> driver_ = vz::mic::Create([this] { return ticks_; }, feed_, log_.sink());
  SimulatedHost host_{*driver_};
  std::optional<Child> broker_;
};

TEST_F(DeviceTest, CreatesTheDeviceAsPublished) {
  EXPECT_EQ(log_.count("loaded: Vesmor Microphone"), 1);
  EXPECT_EQ(driver_->device->rate.load(), 48000u);
  EXPECT_EQ(driver_->device->GetSafetyOffset(), 96u);
  EXPECT_EQ(driver_->device->available_sample_rates(), (std::vector<double>{48000, 44100}));
  EXPECT_EQ(driver_->stream->available_physical_formats(),
            (std::vector<vz::mic::StreamFormat>{vz::mic::float_mono(48000), vz::mic::float_mono(44100)}));
  const vz::mic::StreamFormat f = driver_->stream->physical_format();
  EXPECT_EQ(f.format_flags, 9u);
  EXPECT_EQ(f.bytes_per_frame, 4u);
  EXPECT_EQ(f.channels_per_frame, 1u);
  EXPECT_EQ(f.sample_rate, 48000);
  EXPECT_EQ(driver_->device->GetStatus(), "feed: not started (no IO yet)");
}

TEST_F(DeviceTest, SilenceBeforeAnyRingOrWriter) {
  // No broker: no ring, the whole buffer is zeros.
  host_.start_client();
  for (float v : host_.read(0, 512)) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(driver_->device->GetStatus(), "feed: no broker (-1)");
  host_.stop_client();

  start_broker();
  host_.start_client();
  ASSERT_TRUE(feed_.wait_until([](const Feed::Progress& p) { return p.status == "feed: connected"; }, 10s));
  for (float v : host_.read(100, 512)) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(driver_->device->GetStatus(), "feed: connected; ring empty");
}

TEST_F(DeviceTest, ZeroTimeStampsAreWholePeriodsOnTheRingClock) {
  set_clock_frame(1'000'000);
  host_.start_client();
  EXPECT_EQ(driver_->device->anchor.load(), 1'000'000);
  const int64_t anchor = 1'000'000;
  struct Case {
    int64_t now;
    double sample_time;
  };
  const Case cases[] = {
      {anchor, 0},
      {anchor + 16383, 0},
      {anchor + 16384, 16384},
      {anchor + 3 * 16384 + 5, 3 * 16384},
      {anchor - 1, -16384},  // before the anchor: rounded toward minus infinity
      {anchor - 16384, -16384},
      {anchor - 16385, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now - anchor);
    set_clock_frame(c.now);
    const auto z = host_.zero_stamp();
    EXPECT_EQ(z.sample_time, c.sample_time);
    EXPECT_EQ(z.host_time, vz_mic_host_of(anchor + int64_t(c.sample_time), 48000));
    EXPECT_EQ(z.seed, 1u);
  }
  // A second client does not move the anchor.
  set_clock_frame(anchor + 500);
  host_.start_client();
  EXPECT_EQ(driver_->device->anchor.load(), anchor);
}

TEST_F(DeviceTest, RateChangesThroughDeviceOrStream) {
  start_broker();
  write_block("35");
  struct Case {
    const char* name;
    bool through_stream;
    vz::mic::StreamFormat request;
  };
  vz::mic::StreamFormat stereo_int16;
  stereo_int16.sample_rate = 44100;
  stereo_int16.format_flags = 4 | 8;  // signed integer, packed
  stereo_int16.bytes_per_frame = 4;
  stereo_int16.bytes_per_packet = 4;
  stereo_int16.frames_per_packet = 1;
  stereo_int16.channels_per_frame = 2;
  stereo_int16.bits_per_channel = 16;
  vz::mic::StreamFormat stereo_float = vz::mic::float_mono(44100);
  stereo_float.channels_per_frame = 2;
  const Case cases[] = {
      {"device", false, vz::mic::float_mono(44100)},
      {"stream, stereo int16", true, stereo_int16},
      {"stream, stereo float", true, stereo_float},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto driver = vz::mic::Create([this] { return ticks_; }, feed_, log_.sink());
    SimulatedHost host(*driver);
    set_clock_frame(2'000'000);
    host.start_client();
    const uint64_t seed = driver->device->seed.load();
    set_clock_frame(2'000'000 + 48000);  // one second later, on the 48 kHz count
    if (c.through_stream) {
      EXPECT_EQ(driver->stream->SetPhysicalFormatImpl(c.request), 0);
    } else {
      EXPECT_EQ(driver->device->SetNominalSampleRateImpl(44100), 0);
    }
    EXPECT_EQ(driver->device->rate.load(), 44100u);
    EXPECT_EQ(driver->device->nominal_sample_rate(), 44100);
    EXPECT_EQ(driver->device->seed.load(), seed + 1);
    EXPECT_EQ(driver->device->anchor.load(), vz_mic_frame_at(ticks_, 44100));
    EXPECT_EQ(driver->device->GetSafetyOffset(), 89u);
    EXPECT_EQ(driver->stream->physical_format(), vz::mic::float_mono(44100));
    EXPECT_EQ(driver->stream->virtual_format(), vz::mic::float_mono(44100));
    EXPECT_EQ(host.zero_stamp().seed, seed + 1);
    EXPECT_EQ(host.zero_stamp().sample_time, 0);
    EXPECT_GE(log_.count("rate: 44100 Hz"), 1);
    // The ring still holds 48 kHz audio: at 44.1 kHz it is silence wherever the host reads.
    ASSERT_NE(feed_.ring(), nullptr);
    EXPECT_EQ(feed_.ring()->rate, 48000u);
    const int64_t head44 = vz_mic_frame_at(vz_mic_host_of(feed_.ring()->head, 48000), 44100);
    set_clock_frame(head44 - 4000, 44100);
    driver->device->RateChanged(44100);
    for (float v : host.read(0, 4410)) ASSERT_EQ(v, 0.0f);
  }
}

TEST_F(DeviceTest, ReadsTheRingAtAnchorPlusSampleTimeAndReportsTheWriter) {
  start_broker();
  host_.start_client();
  ASSERT_TRUE(feed_.wait_until([](const Feed::Progress& p) { return p.status == "feed: connected"; }, 10s));
  const MicRing* silent_ring = feed_.ring();
  const uint64_t attempts = feed_.progress().attempts;
  const int64_t head = write_block("35");
  ASSERT_GT(head, 0);
  // The writer got a ring of its own; the broker hung up on the reader, which moves to it.
  ASSERT_TRUE(feed_.wait_until(
      [&](const Feed::Progress& p) { return p.attempts > attempts && p.status == "feed: connected"; }, 10s));
  ASSERT_NE(feed_.ring(), silent_ring);
  EXPECT_EQ(silent_ring->head, 0);
  // The device's now is 35 ms (1680 frames) before the written end.
  set_clock_frame(head - 1680);
  EXPECT_EQ(driver_->device->GetStatus(), "feed: connected; ring 48000 Hz, written to +35.0 ms from now by pid " +
                                              std::to_string(feed_.ring()->writer_pid));
  EXPECT_NE(feed_.ring()->writer_pid, uint32_t(getpid()));

  // Restart input so the anchor is the fake now; read 240 frames well inside the block.
  host_.stop_client();
  host_.start_client();
  const int64_t anchor = driver_->device->anchor.load();
  ASSERT_EQ(anchor, head - 1680);
  const auto got = host_.read(double(head - 360 - anchor) + 0.75, 240);  // fractions truncate
  std::vector<float> want(240);
  ASSERT_EQ(vz_mic_read(feed_.ring(), 48000, head - 360, want.data(), 240), 240u);
  EXPECT_EQ(got, want);
  EXPECT_NE(got[100], 0.0f);
}

// --- the feed and its watchdog ---

TEST_F(DeviceTest, FeedRetriesQuietlyAndConnectsOnceABrokerAppears) {
  host_.start_client();
  ASSERT_TRUE(feed_.wait_until([](const Feed::Progress& p) { return p.passes >= 3 && p.attempts >= 3; }, 10s));
  EXPECT_EQ(feed_.status(), "feed: no broker (-1)");
  EXPECT_EQ(log_.count("feed: no broker (-1)"), 1);

  start_broker();
  ASSERT_TRUE(feed_.wait_until([](const Feed::Progress& p) { return p.status == "feed: connected"; }, 10s));
  EXPECT_EQ(log_.count("feed: connected to the broker"), 1);
  EXPECT_NE(feed_.ring(), nullptr);
}

TEST_F(DeviceTest, FeedReconnectsToARestartedBrokerWhileInputRuns) {
  start_broker();
  write_block("35");
  host_.start_client();
  ASSERT_NE(feed_.ring(), nullptr);
  const MicRing* old_ring = feed_.ring();
  EXPECT_GT(old_ring->head, 0);
  const uint64_t attempts = feed_.progress().attempts;

  broker_.reset();  // killed
  start_broker();
  ASSERT_TRUE(feed_.wait_until(
      [&](const Feed::Progress& p) { return p.attempts > attempts && p.status == "feed: connected"; }, 10s));
  EXPECT_NE(feed_.ring(), old_ring);
  EXPECT_EQ(feed_.ring()->head, 0);  // the new broker's ring is empty
  EXPECT_GT(old_ring->head, 0);      // and the old mapping is still readable
  EXPECT_EQ(driver_->device->GetStatus(), "feed: connected; ring empty");
}

// A second writer takes the ring over (a later copy of the app), connecting before its microphone
// gives it anything, and its stream halts once more soon after it began (the program still starting
// up). The broker hangs up on the feed, which moves to the new ring at once, not at its next pass;
// where the new ring has no sound the device reads the ring before, which its writer still writes,
// and once the new ring gave a quarter second of whole reads it lets go of the ring before.
TEST_F(DeviceTest, ANewWriterIsFollowedAtOnceAndTheRingBeforeIsHeardUntilItsSoundComes) {
  Feed::Options options = fast_feed();
  options.watchdog_period = 30s;
  Feed feed(options);
  auto driver = vz::mic::Create(vz_mic_host_ticks, feed, log_.sink());
  SimulatedHost host(*driver);
  // Whether 20 ms of input ending 10 ms before now (a reader's buffer lags behind the writer's
  // lead) hold `tone`, within `wait` (a writer's stream begins at its lead).
  auto hears = [&](double tone, std::chrono::milliseconds wait = 1s) {
    const auto until = std::chrono::steady_clock::now() + wait;
    do {
      const int64_t now = vz_mic_frame_at(vz_mic_host_ticks(), 48000);
      const auto got = host.read(double(now - 1440 - driver->device->anchor.load()), 960);
      if (vz::mic::test::tone_share(got.data(), got.size(), tone, 48000) > 0.9) return true;
      std::this_thread::sleep_for(5ms);  // the writer's next blocks
    } while (std::chrono::steady_clock::now() < until);
    return false;
  };
  start_broker();
  auto earlier = Child::with_argv({VZ_WRITER_HELPER, "--tone", "1000"});
  earlier.stdout_to_log = true;
  Child first(earlier);
  ASSERT_TRUE(first.wait_for_line("writing"));
  host.start_client();
  ASSERT_EQ(feed.status(), "feed: connected");
  ASSERT_TRUE(hears(1000));

  const uint64_t attempts = feed.progress().attempts;
  auto later = Child::with_argv(
      {VZ_WRITER_HELPER, "--tone", "500", "--wait-ms", "1500", "--halt-after-ms", "300", "--halt-ms", "1000"});
  later.stdout_to_log = true;
  Child second(later);
  ASSERT_TRUE(second.wait_for_line("result 0"));
  ASSERT_TRUE(feed.wait_until(
      [&](const Feed::Progress& p) { return p.attempts > attempts && p.status == "feed: connected"; }, 5s))
      << "the feed waited for its watchdog's next pass";
  EXPECT_TRUE(hears(1000, 200ms)) << "silence until the later writer's sound";
  ASSERT_EQ(feed.ring()->head, 0) << "the later writer wrote before its wait was over";

  ASSERT_TRUE(second.wait_for_line("writing"));
  const auto writing = std::chrono::steady_clock::now();
  ASSERT_TRUE(hears(500, 300ms));
  std::this_thread::sleep_until(writing + 700ms);  // into the halt
  EXPECT_TRUE(hears(1000, 200ms)) << "silence while the later writer's stream halts";
  ASSERT_TRUE(hears(500, 2s));
  for (int i = 0; i < 13 && feed.ring_before() != nullptr; ++i) EXPECT_TRUE(hears(500));  // 960 frames each
  EXPECT_EQ(feed.ring_before(), nullptr);
  host.stop_client();
}

TEST_F(DeviceTest, FeedMakesNoAttemptsAfterStopOrOnARestartWithALiveBroker) {
  start_broker();
  host_.start_client();
  ASSERT_EQ(feed_.status(), "feed: connected");
  uint64_t attempts = feed_.progress().attempts;
  host_.stop_client();
  broker_.reset();
  uint64_t passes = feed_.progress().passes;
  ASSERT_TRUE(feed_.wait_until([&](const Feed::Progress& p) { return p.passes >= passes + 3; }, 10s));
  EXPECT_EQ(feed_.progress().attempts, attempts);

  // A live broker and a ring in place: a second start connects nowhere.
  start_broker();
  host_.start_client();  // the watchdog reconnects: the old broker is gone
  ASSERT_TRUE(feed_.wait_until(
      [&](const Feed::Progress& p) { return p.attempts > attempts && p.status == "feed: connected"; }, 10s));
  host_.stop_client();
  attempts = feed_.progress().attempts;
  passes = feed_.progress().passes;
  host_.start_client();
  ASSERT_TRUE(feed_.wait_until([&](const Feed::Progress& p) { return p.passes >= passes + 3; }, 10s));
  EXPECT_EQ(feed_.progress().attempts, attempts);
}

}  // namespace
