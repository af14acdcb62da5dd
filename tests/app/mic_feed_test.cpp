// The virtual microphone's feed: placement of every block in the ring, the delay that follows the
// voice stage, the drift control, and the worker that connects, starts and stops the feed.
#include "fakes/identity_stage.h"
#include "vz/app/devices/mic_feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <numbers>
#include <thread>

#include "fake_conversion.h"
#include "vz/app/devices/mic_ext.h"
#include "vz/voices/conversion_stage.h"

namespace vz::app {
namespace {

constexpr uint32_t kRate = 48000;
constexpr size_t kBlock = 480;  // 10 ms
constexpr uint64_t kBlockNs = 10'000'000;
constexpr uint64_t kStart = 1'000'000'000'000;  // host ns of the first block

backend::MicChunk make_chunk(std::vector<float> samples, uint64_t t, uint32_t rate) {
  backend::MicChunk chunk;
  chunk.samples = std::move(samples);
  chunk.host_time_ns = t;
  chunk.rate = rate;
  return chunk;
}

// A ring of our own, as the broker would hand it out.
struct OwnRing {
  MicRing* ring = nullptr;
  OwnRing() {
    ring = static_cast<MicRing*>(std::aligned_alloc(4096, vz_mic_bytes()));
    vz_mic_init(ring);
  }
  ~OwnRing() { std::free(ring); }
};

struct FeedFixture {
  std::atomic<uint64_t> video_delay{0};
  std::atomic<uint64_t> restarts{0};
  voices::IdentityStage* stage = nullptr;
  MicFeed feed;
  uint64_t phase = 0;

  FeedFixture() : feed(make_stage()) {
    feed.video_delay = &video_delay;
    feed.capture_restarts = &restarts;
  }
  std::unique_ptr<voices::VoiceStage> make_stage() {
    auto s = std::make_unique<voices::IdentityStage>();
    stage = s.get();
    return s;
  }
  // One 10 ms block of a 440 Hz tone captured at `t`, arriving `age_ms` later.
  void block(uint64_t t, double age_ms = 5, uint32_t rate = kRate) {
    const size_t n = rate / 100;
    backend::MicChunk chunk = make_chunk(std::vector<float>(n), t, rate);
    for (size_t i = 0; i < n; ++i, ++phase)
      chunk.samples[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * phase / rate));
    write_mic_block(feed, backend::MicEvent{chunk}, t + static_cast<uint64_t>(age_ms * 1e6));
  }
};

TEST(MicFeed, TargetDelayFollowsStageLatencyAndBlockAge) {
  struct Case {
    const char* name;
    double latency_ms;
    double age_ms;
    bool reading;
    double delay_ms;
    uint64_t video_delay_us;
  };
  const Case cases[] = {
      {"no latency, young block", 0, 10, true, 35, 0},
      {"no latency, 30 ms old block", 0, 30, true, 35, 0},
      {"no latency, 31 ms old block rounds to 35", 0, 31, true, 40, 5000},
      {"latency 40 while a call app reads", 40, 5, true, 60, 25000},
      {"latency 40, nobody reads", 40, 5, false, 60, 0},
      {"age 47 rounds up to 50", 0, 47, true, 55, 20000},
      {"age exactly 45 stays 45", 0, 45, true, 50, 15000},
      {"ages of a second or more are ignored", 0, 1000, true, 35, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeedFixture f;
    f.feed.call_app_reads = c.reading;
    f.stage->set_latency_ms(c.latency_ms);
    f.block(kStart, c.age_ms);
    EXPECT_DOUBLE_EQ(f.feed.delay, c.delay_ms);
    EXPECT_EQ(f.video_delay.load(), c.video_delay_us);
  }
}

TEST(MicFeed, BlocksLandAtCaptureTimePlusDelayAndJoinWithoutOverlap) {
  OwnRing own;
  FeedFixture f;
  f.feed.writer.ring = own.ring;
  int64_t last_end = 0;
  for (int i = 0; i < 100; ++i) {
    f.block(kStart + i * kBlockNs);
    ASSERT_TRUE(f.feed.written_valid);
    // Written ends only move forward: nothing at or below the previous end is written again.
    ASSERT_GE(f.feed.written_end, last_end);
    last_end = f.feed.written_end;
  }
  // The stream's next frame sits 35 ms after the next capture time (within the resampler's tail).
  const double target = (kStart + 100 * kBlockNs) / 1e9 * kRate + 0.035 * kRate;
  EXPECT_NEAR(static_cast<double>(f.feed.next_pos), target, 20.0);
  EXPECT_EQ(f.feed.restarts, 0u);
  EXPECT_EQ(f.feed.gaps, 0u);
  EXPECT_EQ(f.feed.late, 0u);
  // The ring holds the tone, not silence, just before the stream's end.
  std::vector<float> out(480);
  EXPECT_EQ(vz_mic_read(own.ring, kRate, f.feed.written_end - 1000, out.data(), 480), 480u);
  float peak = 0;
  for (float s : out) peak = std::max(peak, std::abs(s));
  EXPECT_GT(peak, 0.25f);
}

TEST(MicFeed, CaptureJumpsRestartTheStream) {
  struct Case {
    const char* name;
    int64_t jump_ns;
    uint64_t gaps;
  };
  const Case cases[] = {
      {"4 ms late is jitter", 4'000'000, 0},
      {"6 ms late is a gap", 6'000'000, 1},
      {"6 ms early is a gap", -6'000'000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeedFixture f;
    for (int i = 0; i < 5; ++i) f.block(kStart + i * kBlockNs);
    const uint64_t resets = f.stage->resets();
    f.block(kStart + 5 * kBlockNs + c.jump_ns);
    EXPECT_EQ(f.feed.gaps, c.gaps);
    EXPECT_EQ(f.stage->resets() - resets, c.gaps);
  }
}

TEST(MicFeed, TargetMovesAreRestartedOrAbsorbed) {
  // A latency change of 30 ms moves the target beyond 20 ms: a fresh position and a restart.
  FeedFixture f;
  for (int i = 0; i < 10; ++i) f.block(kStart + i * kBlockNs);
  f.stage->set_latency_ms(30);
  f.block(kStart + 10 * kBlockNs);
  EXPECT_EQ(f.feed.restarts, 1u);
  EXPECT_DOUBLE_EQ(f.feed.delay, 50);

  // 3 ms of jitter is absorbed by the ratio, which stays within 0.2 % of nominal.
  FeedFixture g;
  for (int i = 0; i < 10; ++i) g.block(kStart + i * kBlockNs);
  g.block(kStart + 10 * kBlockNs + 3'000'000);
  EXPECT_EQ(g.feed.restarts, 0u);
  EXPECT_LE(std::abs(g.feed.drift_integral), 0.002);
}

// A new delay moves the written position: later (a capture that ages, the stage's latency falling)
// or earlier (the latency rising). The call program hears the tone go on across every move: no
// run of unwritten (zero) samples and no step larger than the tone's own.
TEST(MicFeed, ANewDelayMovesThePositionWithoutAHoleOrAStep) {
  OwnRing own;
  FeedFixture f;
  f.feed.writer.ring = own.ring;
  // What a reader finds in the ring, frame after frame, read a block behind the newest written
  // frame (frames once written never change; a reader at the very end hears them fade out).
  std::vector<float> heard;
  int64_t read_to = 0;
  for (int i = 0; i < 200; ++i) {
    double age = 5;
    if (i == 50) f.stage->set_latency_ms(30);  // 15 ms earlier
    if (i == 100) f.stage->set_latency_ms(0);  // 15 ms later
    if (i == 150) age = 31;                    // the capture's estimate grows: 5 ms later
    f.block(kStart + i * kBlockNs, age);
    const int64_t behind = f.feed.written_end - static_cast<int64_t>(kBlock);
    if (i < 5) {  // past the stream's start
      read_to = behind;
      continue;
    }
    const auto n = static_cast<uint32_t>(behind - read_to);
    const size_t at = heard.size();
    heard.resize(at + n);
    ASSERT_EQ(vz_mic_read(own.ring, kRate, read_to, heard.data() + at, n), n) << "block " << i;
    read_to = behind;
  }
  EXPECT_GE(f.feed.restarts, 3u);
  ASSERT_GT(heard.size(), 180 * kBlock);  // every frame written read back
  size_t longest = 0, run = 0;
  float biggest_step = 0;
  for (size_t i = 0; i < heard.size(); ++i) {
    run = heard[i] == 0.0f ? run + 1 : 0;
    longest = std::max(longest, run);
    if (i > 0) biggest_step = std::max(biggest_step, std::abs(heard[i] - heard[i - 1]));
  }
  EXPECT_LE(longest, 1u) << "a run of exact zeros";
  // A 0.3 tone at 440 Hz moves by at most 0.3 x 2 pi x 440 / 48000 = 0.0173 a sample; the fades
  // between the two streams add a little.
  EXPECT_LT(biggest_step, 0.035f);
}

TEST(MicFeed, ClockSkewSettlesOnTheTarget) {
  // The capture clock runs 100 ppm fast against the host clock: every 10 ms block spans 10.001 ms
  // of host time, so the feed has to consume input 100 ppm slower to stay on target.
  OwnRing own;
  FeedFixture f;
  f.feed.writer.ring = own.ring;
  const double host_block_ns = kBlockNs * (1 + 100e-6);
  int64_t last_end = 0;
  for (int i = 0; i < 12000; ++i) {
    f.block(kStart + static_cast<uint64_t>(i * host_block_ns));
    ASSERT_GE(f.feed.written_end, last_end);
    last_end = f.feed.written_end;
  }
  EXPECT_EQ(f.feed.restarts, 0u);
  EXPECT_NEAR(f.feed.drift_integral, -100e-6, 20e-6);
  EXPECT_LT(std::abs(f.feed.drift_smoothed), 0.001);
}

TEST(MicFeed, NoticesAndRateChangesResetTheStream) {
  FeedFixture f;
  for (int i = 0; i < 3; ++i) f.block(kStart + i * kBlockNs);
  write_mic_block(f.feed, backend::MicEvent{backend::MicDescription{}}, kStart);
  EXPECT_EQ(f.restarts.load(), 1u);
  EXPECT_FALSE(f.feed.pos_valid);
  EXPECT_FALSE(f.feed.written_valid);
  EXPECT_FALSE(f.feed.resampler.has_value());

  f.block(kStart + 3 * kBlockNs, 5, 44100);
  EXPECT_EQ(f.feed.in_rate, 44100u);
  EXPECT_EQ(f.feed.gaps, 0u);  // the reset dropped the expectation
}

// A gap in the capture restarts the feed's stream with a voice loaded: what the feed sends on goes
// on with the voice, dry until the converted voice is back, never silent.
TEST(MicFeed, AGapInTheCaptureLeavesNoSilenceWithAVoiceLoaded) {
  voices::LoadedVoiceSlot slot;
  voices::LiveVoiceControls live;
  std::optional<voices::test::FakeConversion> conversion;
  {
    std::lock_guard lock(slot.mutex);
    slot.stream = voices::test::fake_stream(conversion);
    ++slot.generation;
  }
  MicFeed feed(std::make_unique<voices::ConversionStage>(slot, live));
  uint64_t t = kStart;
  std::vector<float> sent;
  auto block = [&] {
    write_mic_block(feed, backend::MicEvent{make_chunk(std::vector<float>(kBlock, 0.1f), t, kRate)}, t + 5'000'000);
    t += kBlockNs;
    conversion->answer();
    sent.insert(sent.end(), feed.block.begin(), feed.block.end());
  };
  for (int i = 0; i < 60; ++i) block();
  sent.clear();
  conversion->answering = false;  // the converted voice is slow to come back after the gap
  write_mic_block(feed, backend::MicEvent{backend::MicDescription{}}, t);
  t += 200'000'000;
  for (int i = 0; i < 60; ++i) block();
  std::size_t longest = 0, run = 0;
  for (float s : sent) {
    run = s == 0.0f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_EQ(longest, 0u) << "samples of silence after the gap";
  EXPECT_EQ(sent.back(), 0.1f);
}

TEST(MicFeed, AnalysisGetsTheBlockOnlyWhenWatchedAndFree) {
  FeedFixture f;
  VoiceAnalysisSlot slot;
  std::atomic<bool> watch{false};
  f.feed.analysis = &slot;
  f.feed.analysis_on = &watch;
  for (int i = 0; i < 2; ++i) f.block(kStart + i * kBlockNs);
  EXPECT_TRUE(slot.analysis.level.empty());  // not watched
  watch = true;
  for (int i = 2; i < 4; ++i) f.block(kStart + i * kBlockNs);
  EXPECT_EQ(slot.analysis.level.size(), 1u);  // two 10 ms blocks: one 20 ms frame
  {
    std::lock_guard held(slot.mutex);  // the page reads the analysis
    for (int i = 4; i < 6; ++i) f.block(kStart + i * kBlockNs);
  }
  EXPECT_EQ(slot.analysis.level.size(), 1u);
  EXPECT_EQ(f.feed.written_end > 0, true);
}

// ---- The worker ------------------------------------------------------------------------------

struct WorkerFixture {
  std::mutex mutex;
  std::optional<VirtualMicState> mic = VirtualMicState{.reading = true, .nominal_rate = 48000};
  bool hear = false;
  int32_t connect_code = 0;
  std::function<void()> on_connect;
  int connects = 0, disconnects = 0;
  std::optional<backend::MicCallback> subscriber;
  std::vector<std::string> lines;
  std::atomic<uint64_t> video_delay{0};
  uint64_t now = kStart;
  OwnRing own;

  MicExtPorts ports() {
    MicExtPorts p;
    p.virtual_mic = [this] { return mic; };
    p.hear_yourself = [this] { return hear; };
    p.analysis_on = [] { return false; };
    p.subscribe = [this](backend::MicCallback cb) -> std::expected<uint64_t, std::string> {
      subscriber = std::move(cb);
      return 7;
    };
    p.unsubscribe = [this](uint64_t) { subscriber.reset(); };
    p.connect = [this](MicRing** ring, uint32_t* port) {
      ++connects;
      if (on_connect) on_connect();
      if (connect_code != 0) return connect_code;
      *ring = own.ring;
      *port = 3;
      return 0;
    };
    p.broker_alive = [](uint32_t) { return true; };
    p.disconnect = [this](MicRing*, uint32_t) { ++disconnects; };
    p.log = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
    p.now_ns = [this] { return now; };
    p.make_stage = [] { return std::make_unique<voices::IdentityStage>(); };
    p.video_delay = &video_delay;
    return p;
  }
};

TEST(MicExtWorker, AMissingBrokerIsLoggedOnceAndAskedForAgainSoon) {
  WorkerFixture w;
  w.connect_code = -1;
  MicExtWorker worker(w.ports());
  std::vector<double> asked;  // seconds from the start
  w.on_connect = [&] { asked.push_back(double(w.now - kStart) / 1e9); };
  for (int i = 0; i < 24; ++i, w.now += 250'000'000) worker.pass();  // 6 s
  // A quarter of a second after the first failure, then twice as long each time, at most a second.
  EXPECT_EQ(asked, (std::vector<double>{0, 0.25, 0.75, 1.75, 2.75, 3.75, 4.75, 5.75}));
  EXPECT_TRUE(worker.running());  // blocks still go through the stage without a ring
  const std::string missing =
      "Vesmor Microphone: call apps get silence: its broker isn't there (systemctl --user start "
      "vesmor-mic-broker.socket; a start of the installed Vesmor installs it)";
  ASSERT_GE(w.lines.size(), 1u);
  EXPECT_EQ(w.lines[0], missing);
  // The feed's start line came in between, so the first retry says it once more; later ones repeat
  // the same text and stay quiet.
  EXPECT_EQ(std::count(w.lines.begin(), w.lines.end(), missing), 2);

  // Back, the broker gives the ring at the next attempt.
  w.connect_code = 0;
  w.now += 750'000'000;
  worker.pass();
  EXPECT_EQ(w.lines.back(), "Vesmor Microphone: connected to its ring");

  const struct {
    int32_t code;
    const char* text;
    std::vector<double> asked;
  } failures[] = {{-2, "its broker refused this copy of Vesmor (not signed by the team)", {0, 5}},
                  {-3, "the broker handshake failed (-3)", {0, 0.25, 0.75, 1.75, 2.75, 3.75, 4.75, 5.75}}};
  for (const auto& c : failures) {
    SCOPED_TRACE(c.code);
    WorkerFixture v;
    v.connect_code = c.code;
    MicExtWorker other(v.ports());
    std::vector<double> times;
    v.on_connect = [&] { times.push_back(double(v.now - kStart) / 1e9); };
    for (int i = 0; i < 24; ++i, v.now += 250'000'000) other.pass();
    EXPECT_EQ(times, c.asked);
    ASSERT_FALSE(v.lines.empty());
    EXPECT_EQ(v.lines[0], std::string("Vesmor Microphone: call apps get silence: ") + c.text);
  }
}

TEST(MicExtWorker, StartsWhenNeededAndStopsWhenTheLastReaderLeaves) {
  WorkerFixture w;
  MicExtWorker worker(w.ports());
  worker.pass();
  ASSERT_TRUE(w.subscriber.has_value());
  // No voice: the effects' latency and the feed's margin (as the feed measured them last).
  EXPECT_EQ(w.lines.back(), fmt::format("Vesmor Microphone: a call app reads it: her mic goes through, {:.0f} ms "
                                        "behind for the picture",
                                        voices::heard_latency_ms(0)));
  EXPECT_EQ(worker.state()->feed.writer.ring, w.own.ring);

  // A stage latency of 40 ms holds the picture back by 25 ms while the call app reads.
  {
    std::lock_guard lock(worker.state()->mutex);
    static_cast<voices::IdentityStage&>(*worker.state()->feed.stage).set_latency_ms(40);
  }
  backend::MicChunk chunk = make_chunk(std::vector<float>(kBlock, 0.1f), w.now, kRate);
  (*w.subscriber)(backend::MicEvent{chunk});
  EXPECT_EQ(w.video_delay.load(), 25000u);

  w.mic->reading = false;
  worker.pass();
  EXPECT_FALSE(worker.running());
  EXPECT_FALSE(w.subscriber.has_value());
  EXPECT_EQ(w.video_delay.load(), 0u);
  EXPECT_TRUE(
      w.lines.back().starts_with("Vesmor Microphone: no call app reads it (nor Hear yourself): the feed stops (drift "))
      << w.lines.back();
  EXPECT_TRUE(w.lines.back().ends_with(" 0 late, 0 restarts, 0 gaps, 0 dropouts)")) << w.lines.back();
  // The ring connection stays after the last reader leaves.
  EXPECT_EQ(w.disconnects, 0);

  // "Hear yourself" alone runs the feed without reconnecting.
  w.hear = true;
  worker.pass();
  EXPECT_TRUE(worker.running());
  EXPECT_EQ(w.lines.back(), "Vesmor Microphone: Hear yourself: her mic goes through the voice stage to her output");
  EXPECT_EQ(w.connects, 1);
}

TEST(MicExtWorker, NominalRateChangesResetTheStream) {
  WorkerFixture w;
  MicExtWorker worker(w.ports());
  worker.pass();
  EXPECT_EQ(worker.state()->feed.ring_rate, 48000u);
  w.mic->nominal_rate = 44100.4;
  worker.pass();
  EXPECT_EQ(worker.state()->feed.ring_rate, 44100u);
  w.mic->nominal_rate.reset();
  worker.pass();
  EXPECT_EQ(worker.state()->feed.ring_rate, 48000u);
}

TEST(MicExtWorker, AHungBrokerNeverDelaysABlock) {
  WorkerFixture w;
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  w.on_connect = [&] {
    entered.set_value();
    released.wait();
  };
  w.hear = true;
  w.mic->reading = false;
  MicExtWorker worker(w.ports());
  worker.pass();  // starts the feed through "Hear yourself", no ring needed yet
  ASSERT_TRUE(w.subscriber.has_value());
  w.hear = false;
  w.mic->reading = true;
  auto callback = *w.subscriber;

  std::thread pass([&] { worker.pass(); });  // a call app now reads: connects, and hangs
  entered.get_future().wait();
  auto block = std::async(std::launch::async, [&] {
    backend::MicChunk chunk = make_chunk(std::vector<float>(kBlock, 0.1f), kStart, kRate);
    callback(backend::MicEvent{chunk});
  });
  const bool done = block.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  release.set_value();
  pass.join();
  EXPECT_TRUE(done) << "the block waited for the broker's handshake";
  EXPECT_EQ(worker.state()->feed.writer.ring, w.own.ring);
}

TEST(MicExtWorker, NewMicrophoneChoiceResetsTheStream) {
  WorkerFixture w;
  MicExtWorker worker(w.ports());
  worker.pass();
  for (int i = 0; i < 3; ++i) {
    backend::MicChunk chunk = make_chunk(std::vector<float>(kBlock, 0.1f), kStart + i * kBlockNs, kRate);
    (*w.subscriber)(backend::MicEvent{chunk});
  }
  ASSERT_TRUE(worker.state()->feed.pos_valid);
  MIC_FEED_GENERATION.fetch_add(1);
  worker.pass();
  EXPECT_FALSE(worker.state()->feed.pos_valid);
  EXPECT_FALSE(worker.state()->feed.written_valid);
}

}  // namespace
}  // namespace vz::app
