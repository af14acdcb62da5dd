#include "vz/voices/voice_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <thread>

#include "fakes/fake_voice_model.h"
#include "vz/voices/conversion_stream.h"
#include "vz/voices/denoiser.h"

namespace vz::voices {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::FakeModelControl;
using test::FakeVoiceModel;

// The longest wait for one piece: a hung thread, not a slow one (under ThreadSanitizer, beside the
// suite's other tests, a block has taken more than 5 s).
constexpr auto kPieceWait = 60s;

std::vector<float> tone(std::size_t n, double hz, double rate, float amplitude = 0.3f, std::size_t first = 0) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * double(first + i) / rate));
  }
  return v;
}

// One conversion thread over the fake model, with its channel ends.
struct Harness {
  explicit Harness(RvcOptions o = quiet_options()) : options(o) {
    auto g = window_geometry(options);
    EXPECT_TRUE(g);
    geometry = *g;
    auto [jtx, jrx] = core::unbounded_channel<VoiceJob>();
    auto [ptx, prx] = core::unbounded_channel<VoicePiece>();
    jobs.emplace(std::move(jtx));
    job_end.emplace(std::move(jrx));
    pieces.emplace(std::move(prx));
    piece_end.emplace(std::move(ptx));
  }
  ~Harness() {
    jobs.reset();
    if (thread.joinable()) thread.join();
  }
  // No denoiser, and no skipping: tests queue many blocks at once.
  static RvcOptions quiet_options() {
    RvcOptions o;
    o.denoise = false;
    o.max_lag_ms = 1e9;
    return o;
  }
  void start() {
    auto model = std::make_unique<FakeVoiceModel>(geometry.window_len, geometry.out_frames, control, clock);
    thread = std::thread([this, model = std::move(model)]() mutable {
      rvc_thread(std::move(*job_end), std::move(*piece_end), std::move(model), options, stats,
                 [c = clock] { return c->now_ns.load(); });
    });
  }
  void block(std::vector<float> samples, uint64_t sequence, uint64_t position, uint32_t rate = 48000) {
    ASSERT_TRUE(jobs->send(VoiceJob{VoiceJob::Block{std::move(samples), sequence, position, rate}}));
  }
  void reset(uint64_t sequence) { ASSERT_TRUE(jobs->send(VoiceJob{VoiceJob::Reset{sequence}})); }
  std::optional<VoicePiece> piece() {
    auto p = pieces->recv_for(kPieceWait);
    if (!p) return std::nullopt;
    return std::move(*p);
  }
  // Closes the job channel and collects every piece the thread still sends, until it ends and
  // drops its sender.
  std::vector<VoicePiece> finish() {
    jobs.reset();
    std::vector<VoicePiece> rest;
    while (auto p = pieces->recv_for(kPieceWait)) rest.push_back(std::move(*p));
    thread.join();
    return rest;
  }

  RvcOptions options;
  WindowGeometry geometry;
  std::shared_ptr<FakeModelControl> control = std::make_shared<FakeModelControl>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<VoiceStats> stats = std::make_shared<VoiceStats>();
  std::optional<core::ChannelSender<VoiceJob>> jobs;
  std::optional<core::ChannelReceiver<VoiceJob>> job_end;
  std::optional<core::ChannelReceiver<VoicePiece>> pieces;
  std::optional<core::ChannelSender<VoicePiece>> piece_end;
  std::thread thread;
};

TEST(VoiceLengths, DefaultsAndAShortBlock) {
  auto l = voice_lengths(RvcOptions{});
  ASSERT_TRUE(l);
  EXPECT_EQ(l->block, 4800u);
  EXPECT_EQ(l->block16, 1600u);
  EXPECT_EQ(l->crossfade, 2400u);
  EXPECT_EQ(l->search, 480u);
  EXPECT_EQ(l->window_len, 42560u);
  EXPECT_EQ(l->frames, 266u);
  EXPECT_EQ(l->skip, 250u);
  EXPECT_EQ(l->history, 17u);
  EXPECT_EQ(l->hold, 2u);
  EXPECT_EQ(l->bins, 1201u);
  EXPECT_TRUE(l->denoise);

  RvcOptions short_block;
  short_block.block_ms = 25;
  auto s = voice_lengths(short_block);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->window_len, 41440u);
  EXPECT_FALSE(s->denoise);
  EXPECT_EQ(s->hold, 8u);
}

TEST(VoiceThread, AShortBlockRunsWithoutTheDenoiserAndSaysSo) {
  RvcOptions o;
  o.block_ms = 25;
  Harness h(o);
  ::testing::internal::CaptureStderr();
  h.start();
  h.block(tone(1200 * 3, 300, 48000), 0, 0);
  auto p = h.piece();
  const auto rest = h.finish();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr("Vesmor: voice: no denoiser for 25 ms blocks (whole 10 ms frames only)\n"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->position, -15);  // no denoiser frame: only the resampler's zeros
  EXPECT_EQ(p->samples.size(), 1200u);
}

TEST(VoiceThread, PiecesFollowEachOtherFromTheFirstOnesDelay) {
  struct Case {
    bool denoise;
    uint32_t rate;
    std::size_t block;
    int64_t first;
  };
  const Case cases[] = {{true, 48000, 4800, 1000 - 495},
                        {false, 48000, 4800, 1000 - 15},
                        {false, 44100, 4410, 1000 - 14}};  // 15 × 44100 / 48000 = 13.8
  for (const Case& c : cases) {
    RvcOptions o = Harness::quiet_options();
    o.denoise = c.denoise;
    Harness h(o);
    h.start();
    uint64_t at = 1000;
    for (int i = 0; i < 6; ++i) {
      h.block(tone(c.block, 220, c.rate, 0.3f, at - 1000), 0, at, c.rate);
      at += c.block;
    }
    std::vector<VoicePiece> got = h.finish();
    ASSERT_GE(got.size(), 5u) << c.rate;
    EXPECT_EQ(got[0].position, c.first) << c.rate << " " << c.denoise;
    for (std::size_t i = 1; i < got.size(); ++i) {
      EXPECT_EQ(got[i].position, got[i - 1].position + int64_t(got[i - 1].samples.size())) << i;
      if (c.rate == 48000) {
        EXPECT_EQ(got[i].samples.size(), 4800u);
      } else {
        EXPECT_NEAR(double(got[i].samples.size()), 4410.0, 1.0);
      }
    }
  }
}

TEST(VoiceThread, ResetDropsBlocksOfOtherSequenceNumbers) {
  Harness h;
  // All queued before the thread runs, so one wake-up handles them in order.
  h.reset(1);
  h.block(tone(4800, 220, 48000), 1, 0);
  h.reset(2);
  h.block(tone(4800, 220, 48000), 1, 4800);
  h.block(tone(4800, 220, 48000), 2, 7777);
  h.start();
  const auto got = h.finish();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].sequence, 2u);
  EXPECT_EQ(got[0].position, 7777 - 15);
}

TEST(VoiceThread, SkipsABlockWhenTheQueueAndTheAverageExceedTheLag) {
  struct Case {
    double step_ms;
    uint64_t skipped;
  };
  for (const Case& c : {Case{31.0, 1}, Case{30.0, 0}}) {
    RvcOptions o = Harness::quiet_options();
    o.max_lag_ms = 130.0;
    Harness h(o);
    h.control->step_ms = c.step_ms;
    h.start();
    std::vector<VoicePiece> got;
    auto take = [&](std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) {
        auto p = h.piece();
        ASSERT_TRUE(p);
        got.push_back(std::move(*p));
      }
    };
    h.block(tone(4800, 220, 48000), 0, 0);
    take(1);                                               // the average is now the step's time
    h.block(tone(9600, 220, 48000, 0.3f, 4800), 0, 4800);  // one block waits behind the current one
    take(2 - c.skipped);
    // After a skip the average is 0.8 × 31 = 24.8, then 24.8 + 0.1 × 6.2 = 25.42: no further skip.
    h.block(tone(9600, 220, 48000, 0.3f, 14400), 0, 14400);
    take(2);
    const auto rest = h.finish();
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(h.stats->skipped.load(), c.skipped) << c.step_ms;
    // The model's window moved on by the skipped block, as its caches must.
    EXPECT_EQ(h.control->skips.load(), static_cast<int>(c.skipped));
    // No piece for a skipped block, but its samples count toward the position.
    EXPECT_EQ(got.back().position, got.front().position + 4 * 4800);
  }
}

TEST(VoiceThread, AClosedGateFadesTheTailOutThenSendsSilence) {
  Harness h;
  h.start();
  for (int i = 0; i < 4; ++i) h.block(tone(4800, 220, 48000, 0.3f, 4800 * i), 0, 4800 * i);
  // Quiet enough for the gate (-63 dB), loud enough to leave a tail that can be heard fading.
  for (int i = 4; i < 9; ++i) h.block(tone(4800, 220, 48000, 0.001f, 4800 * i), 0, 4800 * i);
  const auto got = h.finish();
  ASSERT_EQ(got.size(), 9u);
  auto silent_from = [](const VoicePiece& p, std::size_t from) {
    return std::all_of(p.samples.begin() + from, p.samples.end(), [](float v) { return v == 0.0f; });
  };
  std::size_t closed = 0;
  while (closed < got.size() && !silent_from(got[closed], 2400)) ++closed;
  ASSERT_LT(closed, got.size() - 1);
  EXPECT_GE(closed, 4u);
  // The first closed block: the old tail faded over 2400 samples, then zeros; the next all zeros.
  EXPECT_NE(got[closed].samples[100], 0.0f);
  EXPECT_EQ(got[closed].samples[2399], 0.0f);
  EXPECT_TRUE(silent_from(got[closed + 1], 0));
  EXPECT_GE(h.stats->silent.load(), 1u);
  EXPECT_GE(h.control->resets.load(), 2);  // at start, and by the closed gate
}

TEST(VoiceThread, WithoutCrossfadeTheResultsFirstBlockIsTheOutput) {
  RvcOptions o = Harness::quiet_options();
  o.crossfade_ms = 0;
  Harness h(o);
  h.control->extra = 10000;  // beyond what the thread may use
  h.start();
  const auto input = tone(4800 * 5, 220, 48000);
  for (int i = 0; i < 5; ++i) h.block({input.begin() + 4800 * i, input.begin() + 4800 * (i + 1)}, 0, 4800 * i);
  const auto got = h.finish();
  ASSERT_EQ(got.size(), 5u);
  // The fake gives back the input delayed: out_frames × 480 − B samples, plus the input path's 15.
  const std::size_t delay = 17 * 480 - 4800 + 15;
  for (std::size_t i = 2; i < got.size(); ++i) {
    for (std::size_t n = 0; n < 4800; n += 97) {
      const int64_t at = got[i].position + int64_t(n) - int64_t(delay) + 15;
      ASSERT_NEAR(got[i].samples[n], input[at], 0.02f) << i << " " << n;
    }
  }
}

TEST(VoiceThread, NeverUsesMoreOfTheResultThanCrossfadeSearchAndBlock) {
  Harness h;
  h.control->extra = 20000;  // 100.0 from 8160 on: anything past 7680 would show
  h.start();
  for (int i = 0; i < 5; ++i) h.block(tone(4800, 220, 48000, 0.3f, 4800 * i), 0, 4800 * i);
  for (const auto& p : h.finish()) {
    for (float v : p.samples) ASSERT_LT(std::fabs(v), 1.0f);
  }
}

TEST(VoiceThread, FailuresAreCountedPrintedOnceAndKeepPositions) {
  Harness h;
  h.control->failing = true;
  ::testing::internal::CaptureStderr();
  h.start();
  for (int i = 0; i < 3; ++i) h.block(tone(4800, 220, 48000, 0.3f, 4800 * i), 0, 4800 * i);
  // Wait until the three are done before letting the model succeed.
  for (int spin = 0; spin < 500 && h.stats->failed.load() < 3; ++spin) std::this_thread::sleep_for(2ms);
  h.control->failing = false;
  h.block(tone(4800, 220, 48000, 0.3f, 14400), 0, 14400);
  const auto got = h.finish();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(h.stats->failed.load(), 3u);
  EXPECT_EQ(err, "Vesmor: voice: a block failed: boom\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].position, 3 * 4800 - 15);
}

TEST(VoiceThread, AClosedJobChannelConvertsTheWholeQueuedBlocksThenEnds) {
  Harness h;
  h.block(tone(4800 * 2 + 2000, 220, 48000), 0, 0);
  h.start();
  const auto got = h.finish();
  EXPECT_EQ(got.size(), 2u);  // the 2000 samples short of a block are never converted
  EXPECT_EQ(h.stats->converted.load() + h.stats->silent.load(), 2u);
}

TEST(VoiceThread, ASineThroughTheFakeModelHasNoJumpAtBlockJoins) {
  Harness h;
  h.start();
  const auto input = tone(4800 * 12, 203, 48000, 0.5f);  // not a whole number of cycles per block
  for (int i = 0; i < 12; ++i) h.block({input.begin() + 4800 * i, input.begin() + 4800 * (i + 1)}, 0, 4800 * i);
  const auto got = h.finish();
  ASSERT_EQ(got.size(), 12u);
  std::vector<float> out;
  for (std::size_t i = 2; i < got.size(); ++i) out.insert(out.end(), got[i].samples.begin(), got[i].samples.end());
  const float slope = 0.5f * 2.0f * std::numbers::pi_v<float> * 203.0f / 48000.0f;  // the sine's steepest step
  float largest = 0.0f;
  for (std::size_t n = 1; n < out.size(); ++n) largest = std::max(largest, std::fabs(out[n] - out[n - 1]));
  EXPECT_LT(largest, 1.5f * slope);
  float peak = 0.0f;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(peak, 0.5f, 0.05f);
}

TEST(PhaseCrossfade, IdenticalOldAndNewGiveTheSignalBack) {
  PhaseCrossfade fade(2400);
  std::vector<float> signal(2400);
  for (std::size_t n = 0; n < signal.size(); ++n) {
    signal[n] = 0.4f * std::sin(0.031f * n) + 0.2f * std::sin(0.2f * n + 1.0f) + 0.1f * std::sin(1.3f * n);
  }
  std::vector<float> fresh = signal;
  fade.apply(fresh, signal);
  float peak = 0.0f;
  for (float v : signal) peak = std::max(peak, std::fabs(v));
  for (std::size_t n = 0; n < signal.size(); ++n) ASSERT_NEAR(fresh[n], signal[n], 1e-3f * peak) << n;
  // The windows: sin² in, its complement out.
  EXPECT_EQ(fade.fade_in()[0], 0.0f);
  EXPECT_FLOAT_EQ(fade.fade_in()[2399], 1.0f);
  EXPECT_FLOAT_EQ(fade.fade_out()[1000] + fade.fade_in()[1000], 1.0f);
}

TEST(SolaOffset, FindsTheShiftThatMatchesTheTail) {
  std::vector<float> r(2400 + 480);
  uint32_t x = 7;
  for (float& v : r) {
    x = x * 1664525u + 1013904223u;
    v = float(x >> 8) / float(1 << 24) - 0.5f;
  }
  for (std::size_t shift : {std::size_t{0}, std::size_t{1}, std::size_t{123}, std::size_t{480}}) {
    const std::vector<float> tail(r.begin() + shift, r.begin() + shift + 2400);
    EXPECT_EQ(sola_offset(r, tail, 480), shift);
  }
  EXPECT_EQ(sola_offset(std::vector<float>(3000, 0.0f), std::vector<float>(2400, 0.0f), 480), 0u);  // ties: earliest
}

TEST(Denoiser, DelaysByExactlyOneFrame) {
  // A rising chirp has one best alignment only.
  const std::size_t n = 48000;
  std::vector<float> in(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = double(i) / 48000.0;
    in[i] = 8000.0f * static_cast<float>(std::sin(2.0 * std::numbers::pi * (200.0 * t + 1500.0 * t * t)));
  }
  Denoiser d;
  std::vector<float> out = in;
  float probability = 0.0f;
  for (std::size_t at = 0; at < n; at += Denoiser::kFrame) {
    probability = d.process(std::span<float, Denoiser::kFrame>(out.data() + at, Denoiser::kFrame));
  }
  EXPECT_GE(probability, 0.0f);
  EXPECT_LE(probability, 1.0f);
  std::size_t best = 0;
  double best_score = -1.0;
  for (std::size_t lag = 0; lag < 1000; ++lag) {
    double s = 0.0;
    for (std::size_t i = 24000; i < 40000; ++i) s += double(out[i]) * in[i - lag];
    if (s > best_score) {
      best_score = s;
      best = lag;
    }
  }
  EXPECT_EQ(best, 480u);
}

TEST(ConversionStream, ResetStartsANewSequenceTheThreadFollows) {
  Harness h;  // only for its options and fake model
  auto model = std::make_unique<FakeVoiceModel>(h.geometry.window_len, h.geometry.out_frames, h.control, nullptr);
  auto stream = start_conversion(std::move(model), h.options);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->block48, 4800u);
  EXPECT_EQ(stream->out_frames, 17u);
  ASSERT_TRUE(stream->jobs.send(VoiceJob{VoiceJob::Block{tone(4800, 220, 48000), 0, 0, 48000}}));
  auto before = stream->pieces.recv_for(kPieceWait);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->sequence, 0u);
  stream->dry.assign(100, 0.5f);  // the last 100 samples sent, not yet played
  stream->dry_start = 4700;
  stream->converted.emplace_back(0, std::vector<float>(10));
  stream->position = 4800;
  stream->gain = 1.0f;
  stream->reset();
  EXPECT_EQ(stream->sequence, 1u);
  EXPECT_EQ(stream->stats->resets.load(), 1u);
  EXPECT_EQ(stream->dry.size(), 100u) << "the dry voice not yet played stays";
  EXPECT_EQ(stream->dry_start, -100) << "just before the new position 0";
  stream->forget_dry();
  EXPECT_TRUE(stream->dry.empty());
  EXPECT_TRUE(stream->converted.empty());
  EXPECT_EQ(stream->position, 0u);
  EXPECT_EQ(stream->gain, 0.0f);
  ASSERT_TRUE(stream->jobs.send(VoiceJob{VoiceJob::Block{tone(4800, 220, 48000), 0, 0, 48000}}));  // stale
  ASSERT_TRUE(stream->jobs.send(VoiceJob{VoiceJob::Block{tone(4800, 220, 48000), 1, 500, 48000}}));
  auto after = stream->pieces.recv_for(kPieceWait);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->sequence, 1u);
  EXPECT_EQ(after->position, 500 - 15);
  // Dropping the client ends the thread: its model goes with it.
  { auto gone = std::move(*stream); }
}

}  // namespace
}  // namespace vz::voices

namespace vz::voices {
namespace {

TEST(ConversionStream, AClientResettingWhileTheThreadConvertsNeverSeesMixedStreams) {
  RvcOptions options = Harness::quiet_options();
  auto control = std::make_shared<FakeModelControl>();
  auto g = window_geometry(options).value();
  auto stream =
      start_conversion(std::make_unique<FakeVoiceModel>(g.window_len, g.out_frames, control, nullptr), options);
  ASSERT_TRUE(stream);
  std::optional<int64_t> next;  // where the current sequence's next piece must start
  uint64_t sequence_of_next = 0;
  for (int i = 0; i < 60; ++i) {
    if (i % 15 == 14) {
      stream->reset();
      next.reset();
    }
    ASSERT_TRUE(stream->jobs.send(
        VoiceJob{VoiceJob::Block{tone(2400, 220, 48000), stream->sequence, stream->position, 48000}}));
    stream->position += 2400;
    while (auto piece = stream->pieces.try_recv()) {
      ASSERT_LE(piece->sequence, stream->sequence);
      if (piece->sequence != stream->sequence) continue;  // stale: the client drops it
      if (next && sequence_of_next == piece->sequence) EXPECT_EQ(piece->position, *next);
      next = piece->position + int64_t(piece->samples.size());
      sequence_of_next = piece->sequence;
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(stream->stats->resets.load(), 4u);
}

}  // namespace
}  // namespace vz::voices
