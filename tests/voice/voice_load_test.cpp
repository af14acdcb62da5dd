// The voice loader: options from the environment, the wanted voice's equality, the warm-up noise,
// publication through the slot (only the newest request publishes) with a loader the test drives,
// and the real load thread on the stand-in voices.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "fakes/fake_voice_model.h"
#include "voice_fixtures.h"
#include "vz/voices/conversion_stage.h"
#include "vz/voices/heard_latency.h"
#include "vz/voices/voice_load.h"

namespace vz::voices {
namespace {

using test::ScopedEnv;

TEST(VoiceLoadEnv, OptionsAndProviderFromTheEnvironment) {
  struct BlockCase {
    const char* value;
    uint32_t block_ms;
  };
  for (const BlockCase& c : std::initializer_list<BlockCase>{{nullptr, 100},
                                                             {"+200", 200},
                                                             {"200ms", 100},
                                                             {"-200", 100},
                                                             {"0", 100},
                                                             {"4294967296", 100},
                                                             {"1000", 1000},
                                                             {"1001", 100},
                                                             {"", 100}}) {
    ScopedEnv env("VZ_VOICE_RVC_BLOCK_MS", c.value);
    EXPECT_EQ(rvc_options_from_env({}).block_ms, c.block_ms) << (c.value ? c.value : "(unset)");
  }
  struct DenoiseCase {
    const char* value;
    bool denoise;
  };
  for (const DenoiseCase& c :
       std::initializer_list<DenoiseCase>{{nullptr, true}, {"0", false}, {"00", true}, {"false", true}}) {
    ScopedEnv env("VZ_VOICE_DENOISE", c.value);
    EXPECT_EQ(rvc_options_from_env({}).denoise, c.denoise) << (c.value ? c.value : "(unset)");
  }
  struct ShiftCase {
    const char* value;
    std::optional<float> shift;
  };
  for (const ShiftCase& c : std::initializer_list<ShiftCase>{{nullptr, std::nullopt},
                                                             {"-3", -3.0f},
                                                             {" -3", std::nullopt},
                                                             {"-3 ", std::nullopt},
                                                             {"abc", std::nullopt},
                                                             {"+2.5", 2.5f},
                                                             {"", std::nullopt}}) {
    ScopedEnv env("VZ_VOICE_RVC_SHIFT", c.value);
    EXPECT_EQ(shift_from_env(), c.shift) << (c.value ? c.value : "(unset)");
  }
  struct ProviderCase {
    const char* value;
    engine::ExecProvider provider;
  };
  for (const ProviderCase& c : std::initializer_list<ProviderCase>{{nullptr, engine::ExecProvider::kCoremlGpu},
                                                                   {"cpu", engine::ExecProvider::kCpu},
                                                                   {"CPU", engine::ExecProvider::kCoremlGpu},
                                                                   {"coreml-ane", engine::ExecProvider::kCoremlAne}}) {
    ScopedEnv env("VZ_VOICE_RVC_EP", c.value);
    EXPECT_EQ(voice_provider_from_env(), c.provider) << (c.value ? c.value : "(unset)");
  }
  const WantedVoice voice{
      .id = "v", .folders = {"/a"}, .auto_shift = true, .own_f0_hz = 150, .target_semitones = 1, .shift_semitones = 2};
  const RvcOptions o = rvc_options_from_env(voice);
  EXPECT_TRUE(o.auto_shift);
  EXPECT_EQ(o.own_f0_hz, 150.0f);
  EXPECT_EQ(o.target_semitones, 1.0f);
  EXPECT_EQ(o.shift_semitones, 2.0f);
  EXPECT_EQ(o.voicing_threshold, 0.2f);
}

TEST(WantedVoice, EqualityIgnoresTheLearnedPitch) {
  const WantedVoice base{
      .id = "v", .folders = {"/voices/a", "/voices/shared"}, .own_f0_hz = 120, .target_semitones = 1};
  WantedVoice other = base;
  other.own_f0_hz = 180;
  EXPECT_EQ(base, other);
  other.target_semitones = 2;
  EXPECT_NE(base, other);
  other.auto_shift = false;
  WantedVoice fixed = base;
  fixed.auto_shift = false;
  EXPECT_EQ(fixed, other);  // no automatic shift: the target takes no part
  other = base;
  other.folders = {"/voices/a"};
  EXPECT_NE(base, other);
  other.folders = {"/voices//a", "/voices/shared"};
  EXPECT_EQ(base, other);  // compared as paths
  other = base;
  other.shift_semitones = std::nanf("");
  EXPECT_NE(other, other);
}

TEST(WarmUpNoise, IsTheSameGaussianNoiseEveryTime) {
  const auto a = warm_up_noise(42560), b = warm_up_noise(42560);
  EXPECT_EQ(a, b);
  double sum = 0, squares = 0;
  for (float x : a) {
    sum += x;
    squares += double{x} * x;
  }
  EXPECT_NEAR(sum / a.size(), 0.0, 0.002);
  EXPECT_NEAR(std::sqrt(squares / a.size()), 0.05, 0.002);
}

// Load requests whose threads the test runs itself, with fake models.
struct RecordingLoader : ::testing::Test {
  LoadedVoiceSlot slot;
  std::vector<std::function<void()>> threads;
  std::vector<std::string> lines;
  std::shared_ptr<test::FakeModelControl> control = std::make_shared<test::FakeModelControl>();
  VoiceLoadPorts ports;

  RecordingLoader() {
    ports.slot = &slot;
    ports.clock = [] { return int64_t{0}; };  // steps take no time unless a test's clock says so
    ports.log = [this](const std::string& line) { lines.push_back(line); };
    ports.spawn = [this](std::function<void()> body) {
      threads.push_back(std::move(body));
      return true;
    };
    ports.load_model = [this](const LoadRequest& r) -> Result<std::unique_ptr<VoiceModel>> {
      if (r.voice.id == "broken") return fail("no rvc.json in /voices/broken");
      auto g = window_geometry(r.options);
      return std::make_unique<test::FakeVoiceModel>(g->window_len, g->out_frames, control, nullptr);
    };
  }
  static WantedVoice voice(const std::string& id) { return {.id = id, .folders = {"/voices/" + id}}; }
};

TEST_F(RecordingLoader, OnlyTheNewestRequestPublishes) {
  load_voice(voice("first"), ports);
  load_voice(voice("second"), ports);
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(slot.generation, 2u);
  threads[0]();
  EXPECT_FALSE(slot.stream);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(slot.generation, 2u);
  EXPECT_EQ(control->converts.load(), 0);  // overtaken before it began: nothing loaded or timed
  threads[1]();
  ASSERT_TRUE(slot.stream);
  EXPECT_EQ(slot.generation, 3u);
  EXPECT_EQ(slot.stats, slot.stream->stats);
  EXPECT_FALSE(slot.tuning);  // a model without pitch statistics
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Vesmor: voice /voices/second on (")) << lines[0];
  EXPECT_TRUE(
      lines[0].ends_with(fmt::format(" s to load), {:.0f} ms behind her mic (310 ms of it the conversion; "
                                     "100 ms blocks, 2500 ms of context, a step takes 0 ms)",
                                     heard_latency_ms(310))))
      << lines[0];
  // The pitch caches are cleared after the warm-up (the conversion thread may clear them again).
  EXPECT_GE(control->resets.load(), 1);

  // No voice: the waiting stream is dropped and nothing is loaded.
  load_voice(std::nullopt, ports);
  EXPECT_FALSE(slot.stream);
  EXPECT_FALSE(slot.stats);
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_EQ(slot.generation, 4u);
}

// A load overtaken while it times its steps stops at the next step, not at the end of its rung.
TEST_F(RecordingLoader, AnOvertakenLoadStopsBetweenSteps) {
  int steps = 0;
  ports.clock = [&] {
    if (++steps == 3) load_voice(voice("second"), ports);  // as the second step begins
    return int64_t{0};
  };
  load_voice(voice("first"), ports);
  threads[0]();
  EXPECT_EQ(control->converts.load(), 2);
  EXPECT_FALSE(slot.stream);
  EXPECT_TRUE(lines.empty());
  ASSERT_EQ(threads.size(), 2u);
  threads[1]();
  EXPECT_TRUE(slot.stream);
}

TEST_F(RecordingLoader, FailuresAreReportedAndLeaveNoConversion) {
  load_voice(voice("broken"), ports);
  threads.back()();
  EXPECT_FALSE(slot.stream);
  EXPECT_EQ(slot.generation, 2u);
  EXPECT_EQ(lines, std::vector<std::string>{"Vesmor: voice /voices/broken: no rvc.json in /voices/broken"});
  control->failing = true;
  load_voice(voice("warm"), ports);
  threads.back()();
  EXPECT_EQ(lines.back(), "Vesmor: voice /voices/warm: boom");
  // A thread that can't be made leaves the slot empty.
  ports.spawn = [](std::function<void()>) { return false; };
  load_voice(voice("again"), ports);
  EXPECT_FALSE(slot.stream);
  EXPECT_EQ(slot.generation, 5u);
}

// A voice on, then fitted again or loaded again with its 8-bit copy: when that replacement fails or
// keeps up at no rung, nothing is published, so the stage goes on with the running voice; only a
// voice fitted again because it falls behind stops converting when nothing keeps up now.
TEST_F(RecordingLoader, AReplacementThatComesToNothingLeavesTheRunningVoiceOn) {
  enum class Replacement { kRefit, kRefitFallingBehind, kInt8Reload };
  struct Case {
    Replacement replacement;
    bool fails;  // else: every step takes a second, too slow at every rung
    bool voice_stays;
  };
  for (const Case& c : std::initializer_list<Case>{{Replacement::kRefit, true, true},
                                                   {Replacement::kRefit, false, true},
                                                   {Replacement::kRefitFallingBehind, true, true},
                                                   {Replacement::kRefitFallingBehind, false, false},
                                                   {Replacement::kInt8Reload, true, true},
                                                   {Replacement::kInt8Reload, false, true}}) {
    const std::string name = fmt::format("replacement {} fails {}", static_cast<int>(c.replacement), c.fails);
    int64_t now = 0, step = 0;
    ports.clock = [&] { return now += step; };
    control->failing = false;
    ports.make_int8_copy = nullptr;
    if (c.replacement == Replacement::kInt8Reload) ports.make_int8_copy = [](const LoadRequest&) { return true; };
    std::vector<VoiceOutcome> outcomes;
    ports.outcome = [&](const VoiceOutcome& o) { outcomes.push_back(o); };
    threads.clear();
    load_voice(voice("v"), ports);
    threads.back()();
    ASSERT_EQ(outcomes.size(), 1u) << name;
    const std::optional<ConversionStream> playing = std::exchange(slot.stream, std::nullopt);  // the stage's
    ASSERT_TRUE(playing) << name;
    const uint64_t generation = slot.generation;

    if (c.fails) {
      control->failing = true;
    } else {
      step = 1'000'000'000;
    }
    if (c.replacement == Replacement::kInt8Reload) {
      ASSERT_EQ(threads.size(), 2u) << name;
    } else {
      ASSERT_TRUE(slot.refit) << name;
      slot.refitting = true;
      slot.refit(c.replacement == Replacement::kRefit ? RefitReason::room_for_less_latency
                                                      : RefitReason::falling_behind,
                 generation);
    }
    threads.back()();
    if (c.voice_stays) {
      EXPECT_EQ(slot.generation, generation) << name;  // nothing for the stage to adopt
      ASSERT_TRUE(slot.outcome) << name;
      EXPECT_EQ(slot.outcome->state, VoiceLoadState::kOn) << name;
      EXPECT_EQ(slot.stats, playing->stats) << name;
      EXPECT_EQ(outcomes.size(), 1u) << name;
      EXPECT_FALSE(slot.refit) << name;  // fitted again, it would come to the same
      EXPECT_FALSE(slot.refitting) << name;
      EXPECT_TRUE(lines.back().ends_with("; it goes on as fitted before")) << name << ": " << lines.back();
    } else {
      EXPECT_EQ(slot.generation, generation + 1) << name;
      ASSERT_EQ(outcomes.size(), 2u) << name;
      EXPECT_EQ(outcomes.back().state, VoiceLoadState::kTooSlow) << name;
    }
  }
}

// The fit: each rung's model steps (on a fake clock) for `per_window_s` ms per second of audio the
// content encoder reads, so a shorter left context, or an encoder reading less of it, steps faster;
// the first rung whose slow step stays within 70 % of its block is kept, with an allowance that
// follows the step.
TEST_F(RecordingLoader, TheFirstRungThatKeepsUpIsChosenAndNoneMeansNoConversion) {
  auto clock = std::make_shared<test::FakeClock>();
  double per_window_s = 0;
  ports.clock = [clock] { return clock->now_ns.load(); };
  ports.load_model = [&](const LoadRequest& r) -> Result<std::unique_ptr<VoiceModel>> {
    if (r.voice.id == "broken") return fail("no rvc.json in /voices/broken");
    auto g = window_geometry(r.options);
    auto own = std::make_shared<test::FakeModelControl>();
    own->step_ms = per_window_s * g->content_len / 16000.0;
    return std::make_unique<test::FakeVoiceModel>(g->window_len, g->out_frames, own, clock);
  };
  std::vector<VoiceOutcome> outcomes;
  ports.outcome = [&](const VoiceOutcome& o) { outcomes.push_back(o); };
  struct Case {
    const char* name;
    double per_window_s;
    const char* block_env;
    VoiceLoadState state;
    uint32_t block_ms, extra_ms, content_ms;
    double max_lag_ms;
    bool stream;
  };
  // The encoder reads 2.66 s at the default, 1.16 s with 1000 ms of context, and of that 0.66, 0.76,
  // 0.86 and 1.06 s (its newest 500 ms) at 100, 200, 300 and 500 ms blocks.
  const Case cases[] = {
      // 0 ms: the default's allowance and its 310 ms.
      {"a fast step keeps the default", 0, nullptr, VoiceLoadState::kOn, 100, 2500, 0, 130, true},
      // 133 ms at the default, 58 ms with 1000 ms of context: that fits 100 ms blocks.
      {"a shorter context", 50, nullptr, VoiceLoadState::kOn, 100, 1000, 0, 130, true},
      // 213, 93, then 53 ms with the encoder reading 500 ms.
      {"the encoder reads the newest part", 80, nullptr, VoiceLoadState::kOn, 100, 1000, 500, 130, true},
      // 319, 139, 79, then 91.2 ms at 200 ms blocks: an allowance of ceil(91.2 / 0.7 + 20).
      {"a longer block", 120, nullptr, VoiceLoadState::kOn, 200, 1000, 500, 151, true},
      {"no rung keeps up", 1000, nullptr, VoiceLoadState::kTooSlow, 500, 1000, 500, 1535, false},
      // The environment's block is converted, kept up or not, with the whole window read.
      {"the environment's block", 1000, "300", VoiceLoadState::kOn, 300, 2500, 0, 4106, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("VZ_VOICE_RVC_BLOCK_MS", c.block_env);
    per_window_s = c.per_window_s;
    outcomes.clear();
    load_voice(voice("v"), ports);
    threads.back()();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].state, c.state);
    ASSERT_TRUE(outcomes[0].fit);
    EXPECT_EQ(outcomes[0].fit->options.block_ms, c.block_ms);
    EXPECT_EQ(outcomes[0].fit->options.extra_ms, c.extra_ms);
    EXPECT_EQ(outcomes[0].fit->options.content_ms, c.content_ms);
    EXPECT_EQ(outcomes[0].fit->options.max_lag_ms, c.max_lag_ms);
    EXPECT_EQ(slot.stream.has_value(), c.stream);
    EXPECT_EQ(last_voice_outcome(slot)->state, c.state);
    if (slot.stream) {
      // The stage's conversion latency is the one the outcome gives; the line gives the delay heard.
      EXPECT_EQ(conversion_latency_ms(slot.stream->options, slot.stream->out_frames), outcomes[0].fit->conversion_ms);
      EXPECT_EQ(outcomes[0].fit->latency_ms, heard_latency_ms(outcomes[0].fit->conversion_ms));
      EXPECT_NE(
          lines.back().find(std::to_string(static_cast<int>(outcomes[0].fit->latency_ms)) + " ms behind her mic ("),
          std::string::npos)
          << lines.back();
      EXPECT_EQ(lines.back().find("(the content encoder reads 500 ms)") != std::string::npos, c.content_ms == 500)
          << lines.back();
    } else {
      EXPECT_NE(lines.back().find("too slow on this computer (500 ms blocks take up to "), std::string::npos)
          << lines.back();
    }
  }
  // A voice that doesn't load says so.
  outcomes.clear();
  load_voice(voice("broken"), ports);
  threads.back()();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].state, VoiceLoadState::kFailed);
  EXPECT_EQ(outcomes[0].error, "no rvc.json in /voices/broken");
}

// A voice on disk without its content encoder's 8-bit copy gets one after it is on, and loads
// again with it; a request that came meanwhile wins.
TEST_F(RecordingLoader, AVoiceWithoutItsEightBitCopyGetsOneAndLoadsAgain) {
  int made = 0;
  ports.make_int8_copy = [&](const LoadRequest&) { return ++made == 1; };
  std::vector<VoiceOutcome> outcomes;
  ports.outcome = [&](const VoiceOutcome& o) { outcomes.push_back(o); };
  load_voice(voice("v"), ports);
  threads.back()();
  ASSERT_EQ(threads.size(), 2u);  // the copy's job
  EXPECT_EQ(slot.generation, 2u);
  threads.back()();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(slot.generation, 3u);  // published again
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[1].state, VoiceLoadState::kOn);
  ASSERT_EQ(threads.size(), 3u);  // asks again, finds the copy made
  threads.back()();
  EXPECT_EQ(made, 2);
  EXPECT_EQ(outcomes.size(), 2u);

  made = 0;
  load_voice(voice("w"), ports);
  threads.back()();
  load_voice(voice("x"), ports);  // before the copy is made
  threads[threads.size() - 2]();
  EXPECT_EQ(outcomes.back().voice_id, "w");  // the copy's reload of w turned stale
}

// The real loader on the stand-in voice models, on its own thread.
std::optional<ConversionStream> wait_for_stream(LoadedVoiceSlot& slot, uint64_t generation) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(slot.mutex);
      if (slot.generation > generation) return std::exchange(slot.stream, std::nullopt);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

TEST(VoiceLoadThread, LoadsWarmsUpAndPublishesAStandInVoice) {
  ScopedEnv ep("VZ_VOICE_RVC_EP", "cpu");
  for (const char* denoise : {"1", "0"}) {
    ScopedEnv env("VZ_VOICE_DENOISE", denoise);
    LoadedVoiceSlot slot;
    std::vector<std::string> lines;
    std::mutex lines_mutex;
    VoiceLoadPorts ports = product_voice_load_ports();
    ports.slot = &slot;
    ports.make_int8_copy = nullptr;  // the shared stand-in models stay as the build made them
    ports.log = [&](const std::string& line) {
      std::lock_guard lock(lines_mutex);
      lines.push_back(line);
    };
    const auto folders = test::voice_folders(48);
    load_voice(WantedVoice{.id = "v48", .folders = folders, .own_f0_hz = 0.0f}, ports);
    auto stream = wait_for_stream(slot, 1);
    ASSERT_TRUE(stream) << denoise;
    {
      // Not held with the slot's lock: the loader logs with that lock held.
      std::lock_guard lock(lines_mutex);
      ASSERT_EQ(lines.size(), 1u);
      // The delay a call hears: the conversion's, the effects' and the feed's margin.
      const double conversion = std::string(denoise) == "0" ? 300 : 310;
      const std::string behind =
          fmt::format("), {:.0f} ms behind her mic ({:.0f} ms of it the conversion; 100 ms blocks, 2500 ms",
                      heard_latency_ms(conversion), conversion);
      EXPECT_GT(heard_latency_ms(conversion), conversion + 20);
      EXPECT_TRUE(lines[0].starts_with("Vesmor: voice " + folders[0].string() + " on (")) << lines[0];
      EXPECT_NE(lines[0].find(behind), std::string::npos) << lines[0];
    }
    std::lock_guard slot_lock(slot.mutex);
    ASSERT_TRUE(slot.tuning);
    EXPECT_EQ(slot.tuning->voice_id, "v48");
    EXPECT_EQ(slot.tuning->report->count.load(), 0u);  // the warm-up noise left no trace
  }
}

}  // namespace
}  // namespace vz::voices
