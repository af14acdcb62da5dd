// The voice loader: options from the environment, the wanted voice's equality, the warm-up noise,
// publication through the slot (only the newest request publishes) with a loader the test drives,
// and the real load thread on the stand-in voices.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "fakes/fake_voice_model.h"
#include "voice_fixtures.h"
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
  EXPECT_EQ(control->converts.load(), 3);  // warmed up all the same
  threads[1]();
  ASSERT_TRUE(slot.stream);
  EXPECT_EQ(slot.generation, 3u);
  EXPECT_EQ(slot.stats, slot.stream->stats);
  EXPECT_FALSE(slot.tuning);  // a model without pitch statistics
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Vesmor: voice /voices/second on (")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" s to load), 310 ms behind her mic")) << lines[0];
  // The pitch caches are cleared after each warm-up (the conversion threads may clear them again).
  EXPECT_GE(control->resets.load(), 2);

  // No voice: the waiting stream is dropped and nothing is loaded.
  load_voice(std::nullopt, ports);
  EXPECT_FALSE(slot.stream);
  EXPECT_FALSE(slot.stats);
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_EQ(slot.generation, 4u);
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
      const std::string behind = std::string(denoise) == "0" ? "), 300 ms behind her mic" : "), 310 ms behind her mic";
      EXPECT_TRUE(lines[0].starts_with("Vesmor: voice " + folders[0].string() + " on (")) << lines[0];
      EXPECT_TRUE(lines[0].ends_with(behind)) << lines[0];
    }
    std::lock_guard slot_lock(slot.mutex);
    ASSERT_TRUE(slot.tuning);
    EXPECT_EQ(slot.tuning->voice_id, "v48");
    EXPECT_EQ(slot.tuning->report->count.load(), 0u);  // the warm-up noise left no trace
  }
}

}  // namespace
}  // namespace vz::voices
