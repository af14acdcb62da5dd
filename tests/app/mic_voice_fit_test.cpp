// A voice fitted to the computer, on the product's microphone path: the push step's voice port
// loads a voice whose steps take (on the fit's clock) too long at the default block but not at a
// longer one, or too long at every block. The feed worker with the product's ports runs the
// microphone through the conversion stage into a ring that this test reads as a call program hears
// it: each frame at its own host time. The voice comes back an octave up, so the test tells the
// converted voice from the user's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "fake_voice_model.h"
#include "fakes/mic_ports.h"
#include "vz/app/devices/mic_ext.h"
#include "vz/app/voice/voice_port.h"
#include "vz/mic/ring.h"
#include "vz/voices/conversion_stage.h"
#include "vz/voices/loaded_voice.h"

namespace vz::app {
namespace {

constexpr uint32_t kRate = 48000;
constexpr size_t kChunk = 480;  // 10 ms

// The microphone: bursts of a 440 Hz tone ("speech") and silence, of these lengths in 10 ms
// chunks, over and over; no two alike, so a lag can't pass for another.
constexpr int kPattern[] = {70, 30, 40, 50, 90, 20, 60, 40, 30, 60};

// Steps that take (on the fit's clock) this long per second of audio the content encoder reads, so a
// shorter left context, or an encoder reading only the newest part of it, steps faster.
voices::VoiceLoadPorts slowed_ports(double step_ms_per_window_s, std::shared_ptr<voices::test::FakeClock> clock) {
  voices::VoiceLoadPorts ports = voices::product_voice_load_ports();
  ports.clock = [clock] { return clock->now_ns.load(); };
  ports.load_model = [=](const voices::LoadRequest& r) -> voices::Result<std::unique_ptr<voices::VoiceModel>> {
    auto g = voices::window_geometry(r.options);
    if (!g) return std::unexpected(g.error());
    auto control = std::make_shared<voices::test::FakeModelControl>();
    control->step_ms = step_ms_per_window_s * g->content_len / 16000.0;
    control->octave_up = true;
    return std::make_unique<voices::test::FakeVoiceModel>(g->window_len, g->out_frames, control, clock);
  };
  return ports;
}

std::optional<voices::VoiceOutcome> wait_for_outcome() {
  for (int i = 0; i < 1500; ++i) {
    if (auto outcome = voices::last_voice_outcome()) return outcome;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// The share of a frame's energy (mean removed) at `hz`.
double share_at(const float* x, size_t n, double hz) {
  double mean = 0;
  for (size_t i = 0; i < n; ++i) mean += x[i];
  mean /= static_cast<double>(n);
  double re = 0, im = 0, energy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double v = x[i] - mean;
    const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / kRate;
    re += v * std::cos(phase);
    im += v * std::sin(phase);
    energy += v * v;
  }
  return energy > 0 ? (re * re + im * im) * 2 / (static_cast<double>(n) * energy) : 0;
}

struct Heard {
  double converted_share = 0;  // of the speech frames, those that are the converted voice alone
  double dry_share = 0;        // of the speech frames, those that are the user's own voice alone
  double lag_ms = 0;           // median from a burst's start at the microphone to its start in the ring
  size_t speech_frames = 0;
};

class FittedVoiceRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ring_ = static_cast<MicRing*>(std::aligned_alloc(4096, vz_mic_bytes()));
    vz_mic_init(ring_);
    ::setenv("VZ_VOICE_RVC_EP", "cpu", 1);
    ::unsetenv("VZ_VOICE_RVC_BLOCK_MS");
  }
  void TearDown() override {
    port_->load_voice(std::nullopt);
    std::free(ring_);
  }

  // Chooses the voice, plays the microphone into the product's feed and reads the ring for
  // `seconds` once the stage has taken what the loader published.
  // The microphone's blocks reach the feed `capture_age_ms` after their capture time, and the call
  // is on before the voice is chosen, as when she picks one during a call.
  Heard run(double step_ms_per_window_s, double seconds, double capture_age_ms = 10) {
    mic_.ports.publish = [this](const HealthFlags& flags) {
      if (flags.heard_ms) told_heard_ms_ = *flags.heard_ms;
    };
    mic_.call_reads(ring_);
    MicExtWorker worker(mic_.ports);
    worker.pass();
    if (!worker.running()) return {};

    // The microphone, paced in real time; each chunk's level noted by its host time.
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::pair<uint64_t, bool>> chunks;  // host time, speech
    std::thread microphone([&] {
      const uint64_t start = vz_mic_host_ticks();
      uint64_t phase = 0;
      size_t segment = 0;
      int left = kPattern[0];
      for (uint64_t i = 0; !stop.load(); ++i) {
        std::this_thread::sleep_until(
            std::chrono::steady_clock::time_point(std::chrono::nanoseconds(start + (i + 1) * 10'000'000)));
        const bool speech = segment % 2 == 0;
        backend::MicChunk chunk;
        chunk.rate = kRate;
        chunk.host_time_ns = start + (i + 1) * 10'000'000 - static_cast<uint64_t>(capture_age_ms * 1e6);
        chunk.samples.assign(kChunk, 0.0f);
        if (speech) {
          for (float& s : chunk.samples)
            s = 0.4f *
                static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(phase++) / kRate));
        } else {
          phase = 0;
        }
        {
          std::lock_guard lock(mutex);
          chunks.emplace_back(chunk.host_time_ns, speech);
        }
        mic_.deliver(backend::MicEvent{chunk});
        if (--left == 0) left = kPattern[++segment % std::size(kPattern)];
      }
    });

    // The call runs a while on her own voice; then she chooses the voice.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    port_ = std::make_unique<LiveVoicePort>(slowed_ports(step_ms_per_window_s, clock_));
    port_->load_voice(voices::WantedVoice{.id = "fitted", .folders = {"/voices/fitted"}});
    outcome_ = wait_for_outcome();
    if (!outcome_) {
      stop = true;
      microphone.join();
      return {};
    }

    // Wait until the converted voice plays, then listen.
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(worker.state()->mutex);
        const auto* stage = dynamic_cast<voices::ConversionStage*>(worker.state()->feed.stage.get());
        if (!outcome_->fit || outcome_->state != voices::VoiceLoadState::kOn ||
            (stage && stage->stream() && stage->stream()->gain > 0.0f))
          break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    {
      std::lock_guard lock(worker.state()->mutex);
      delay_at_start_ms_ = worker.state()->feed.delay;
    }
    const int64_t first = vz_mic_frame_at(vz_mic_host_ticks(), kRate);
    std::vector<float> ring(static_cast<size_t>(seconds * kRate));
    size_t got = 0;
    while (got < ring.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const int64_t now = vz_mic_frame_at(vz_mic_host_ticks(), kRate);
      const auto n = static_cast<size_t>(
          std::min<int64_t>(now - (first + static_cast<int64_t>(got)), static_cast<int64_t>(ring.size() - got)));
      if (n > 0) {
        vz_mic_read(ring_, kRate, first + static_cast<int64_t>(got), ring.data() + got, static_cast<uint32_t>(n));
        got += n;
      }
    }
    {
      std::lock_guard lock(worker.state()->mutex);
      stage_latency_ms_ = worker.state()->feed.stage_latency;
      conversion_ms_ = worker.state()->feed.stage->latency_ms().conversion_ms;
      feed_delay_ms_ = worker.state()->feed.delay;
      video_delay_ms_ = worker.state()->feed.video_delay_ms;
    }
    worker.pass();  // tells the delay the ring holds
    stop = true;
    microphone.join();
    worker.stop_feed();
    return judge(ring, first, chunks);
  }

  Heard judge(const std::vector<float>& ring, int64_t first, const std::vector<std::pair<uint64_t, bool>>& chunks) {
    const Heard heard = measure(ring, first, chunks);
    std::printf(
        "heard: %.3f of %zu speech frames converted, %.3f dry, %.0f ms behind the microphone (stage %.1f ms, "
        "feed %.1f ms)\n",
        heard.converted_share, heard.speech_frames, heard.dry_share, heard.lag_ms, stage_latency_ms_, feed_delay_ms_);
    return heard;
  }

  static Heard measure(const std::vector<float>& ring, int64_t first,
                       const std::vector<std::pair<uint64_t, bool>>& chunks) {
    Heard heard;
    // Lag: the shift in whole milliseconds at which the ring's sound and silence best match the
    // microphone's bursts.
    const uint64_t first_host = vz_mic_host_of(first, kRate);
    const size_t ms = ring.size() * 1000 / kRate;
    std::vector<int8_t> heard_on(ms), spoken_on(ms + 1000, -1);  // -1: not spoken in the recording's span
    for (size_t t = 0; t < ms; ++t) {
      float peak = 0;
      for (size_t k = t * kRate / 1000; k < (t + 1) * kRate / 1000; ++k) peak = std::max(peak, std::abs(ring[k]));
      heard_on[t] = peak > 0.01f;
    }
    for (const auto& [host, speech] : chunks) {
      const int64_t at = (static_cast<int64_t>(host) - static_cast<int64_t>(first_host)) / 1'000'000 + 1000;
      for (int64_t t = at; t < at + 10; ++t)
        if (t >= 0 && t < static_cast<int64_t>(spoken_on.size())) spoken_on[static_cast<size_t>(t)] = speech;
    }
    size_t best = 0;
    for (size_t lag = 0; lag <= 1000; ++lag) {
      size_t agree = 0;
      for (size_t t = 0; t < ms; ++t) agree += spoken_on[t + 1000 - lag] == heard_on[t];
      if (agree > best) {
        best = agree;
        heard.lag_ms = static_cast<double>(lag);
      }
    }
    // Each speech chunk heard `lag` later: the converted voice alone has nothing at 440 Hz.
    size_t converted = 0, dry = 0;
    for (const auto& [host, speech] : chunks) {
      if (!speech) continue;
      const int64_t at = vz_mic_frame_at(host + static_cast<uint64_t>(heard.lag_ms * 1e6), kRate) - first;
      if (at < 0 || at + static_cast<int64_t>(kChunk) > static_cast<int64_t>(ring.size())) continue;
      const float* x = ring.data() + at;
      ++heard.speech_frames;
      const double own = share_at(x, kChunk, 440), octave = share_at(x, kChunk, 880);
      if (octave > 0.5 && own < 0.02) ++converted;
      if (own > 0.5 && octave < 0.02) ++dry;
    }
    if (heard.speech_frames) {
      heard.converted_share = static_cast<double>(converted) / heard.speech_frames;
      heard.dry_share = static_cast<double>(dry) / heard.speech_frames;
    }
    return heard;
  }

  MicRing* ring_ = nullptr;
  std::shared_ptr<voices::test::FakeClock> clock_ = std::make_shared<voices::test::FakeClock>();
  std::unique_ptr<LiveVoicePort> port_;
  test::ProductMicPorts mic_;
  std::optional<voices::VoiceOutcome> outcome_;
  double stage_latency_ms_ = 0, conversion_ms_ = 0, feed_delay_ms_ = 0, video_delay_ms_ = 0;
  double delay_at_start_ms_ = 0;  // the feed's delay when the listening began (it only grows)
  double told_heard_ms_ = 0;      // the delay the worker last told the page

  // The lag heard lies between the feed's delays at the start and the end of the listening.
  void expect_lag_of_the_feed(double lag_ms) const {
    EXPECT_GE(lag_ms, delay_at_start_ms_ - 10);
    EXPECT_LE(lag_ms, feed_delay_ms_ + 10);
  }
};

// Steps of 120 ms per second read: 319 ms at 100 ms blocks and 2500 ms of context, 139 ms with 1000
// ms of context and 79 ms with the encoder reading 500 ms of it (all over 70 % of the block), 91 ms
// at 200 ms blocks: that one keeps up.
TEST_F(FittedVoiceRoad, AVoiceTooSlowAtTheDefaultIsConvertedAtALongerBlockAndHeardWithTheLatencyItReports) {
  const Heard heard = run(120, 4.0, 50);
  ASSERT_TRUE(outcome_);
  ASSERT_EQ(outcome_->state, voices::VoiceLoadState::kOn);
  ASSERT_TRUE(outcome_->fit);
  EXPECT_EQ(outcome_->fit->options.block_ms, 200u);
  EXPECT_EQ(outcome_->fit->options.extra_ms, 1000u);
  EXPECT_EQ(outcome_->fit->options.content_ms, 500u);
  EXPECT_NEAR(outcome_->fit->step_ms, 120 * 12160 / 16000.0, 0.5);
  // The allowance follows the step: room for it to grow to the whole block, and the capture's 20 ms.
  EXPECT_EQ(outcome_->fit->options.max_lag_ms, std::ceil(outcome_->fit->step_ms / 0.7 + 20));

  ASSERT_GT(heard.speech_frames, 150u);
  EXPECT_GE(heard.converted_share, 0.95) << "dry " << heard.dry_share;
  // The stage runs the fit's conversion; the call hears the voice as late as the load told and as
  // the page is told once the ring holds it: the conversion, the effects and the capture's age.
  EXPECT_EQ(conversion_ms_, outcome_->fit->conversion_ms);
  expect_lag_of_the_feed(heard.lag_ms);
  EXPECT_NEAR(outcome_->fit->latency_ms, heard.lag_ms, 20);
  EXPECT_NEAR(told_heard_ms_, heard.lag_ms, 20);
  EXPECT_GT(heard.lag_ms, stage_latency_ms_ + 40);    // the capture's age counts
  EXPECT_GT(stage_latency_ms_, conversion_ms_ + 40);  // so do the effects
  EXPECT_DOUBLE_EQ(video_delay_ms_, feed_delay_ms_ - kMinFeedDelayMs);
  EXPECT_GT(video_delay_ms_, outcome_->fit->conversion_ms - kMinFeedDelayMs);
}

// Steps of a second per second read keep up at no block: the voice isn't converted, the call
// hears the user's own voice at the delay it has with no voice, and the picture isn't held back.
TEST_F(FittedVoiceRoad, AVoiceThatCanNeverKeepUpGoesThroughDryWithoutTheConversionsDelay) {
  const Heard heard = run(1000, 2.0);
  ASSERT_TRUE(outcome_);
  EXPECT_EQ(outcome_->state, voices::VoiceLoadState::kTooSlow);
  ASSERT_TRUE(outcome_->fit);
  EXPECT_EQ(outcome_->fit->options.block_ms, 500u);  // the last rung tried
  ASSERT_GT(heard.speech_frames, 50u);
  EXPECT_GE(heard.dry_share, 0.95);
  // Only the effects' own latency: the feed's delay and the picture's are those of no voice.
  EXPECT_EQ(conversion_ms_, 0);
  // Beyond the effects the feed holds only its margin and the capture's age (a loaded machine's
  // late hand-overs raise that), nothing of a conversion.
  EXPECT_LT(feed_delay_ms_ - stage_latency_ms_, 60);
  expect_lag_of_the_feed(heard.lag_ms);
  EXPECT_DOUBLE_EQ(video_delay_ms_, feed_delay_ms_ - kMinFeedDelayMs);
}

}  // namespace
}  // namespace vz::app
