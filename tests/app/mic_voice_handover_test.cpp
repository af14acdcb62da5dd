// A call during which the voice changes: another voice chosen, the same voice loaded again with its
// content encoder's 8-bit copy, the voice fitted again when the machine gets busy and when it gets
// quiet. The microphone plays a steady tone in real time through the product's loader, feed and
// stage into a ring that the test reads as a call program does; the stand-in voices take real
// time per step on a shared stand-in processor, so a conversion running beside a fit slows it. The
// call must never hear a run of silence, and every fit must be the one the voice gets alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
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
constexpr size_t kLongestSilence = kRate * 20 / 1000;  // exact zeros a call may hear in a row

// The stand-in voices: a step takes this much of the stand-in processor per second of audio the
// content encoder reads (so a shorter context, or the encoder reading only the newest 500 ms, steps
// faster). At 50 ms, on an idle machine, 100 ms blocks with 2500 ms of context take 133 ms (too
// slow) and with 1000 ms 58 ms (kept); the 8-bit copy at 20 ms keeps up with 2500 ms (53 ms).
struct StandInVoices {
  std::shared_ptr<voices::test::FakeMachine> machine = std::make_shared<voices::test::FakeMachine>();
  std::atomic<double> float_ms_per_s{50};
  std::atomic<double> int8_ms_per_s{0};  // 0: the voice has no 8-bit copy to make
  std::atomic<bool> copy_made{false};
  std::atomic<bool> copy_broken{false};  // the copy is made, but it doesn't load
  std::atomic<int> copies{0};
  std::atomic<int> failed_loads{0};

  voices::VoiceLoadPorts ports() {
    voices::VoiceLoadPorts p = voices::product_voice_load_ports();
    p.clock = voices::monotonic_ns;
    p.load_model = [this](const voices::LoadRequest& r) -> voices::Result<std::unique_ptr<voices::VoiceModel>> {
      auto g = voices::window_geometry(r.options);
      if (!g) return std::unexpected(g.error());
      if (copy_made.load() && copy_broken.load()) {
        failed_loads.fetch_add(1);
        return voices::fail("contentvec.int8.onnx: not a model");
      }
      auto control = std::make_shared<voices::test::FakeModelControl>();
      const double per_s = copy_made.load() ? int8_ms_per_s.load() : float_ms_per_s.load();
      control->busy_ms = per_s * g->content_len / 16000.0;
      control->octave_up = true;
      control->machine = machine;
      return std::make_unique<voices::test::FakeVoiceModel>(g->window_len, g->out_frames, control, nullptr);
    };
    p.make_int8_copy = [this](const voices::LoadRequest&) {
      if (int8_ms_per_s.load() == 0 || copy_made.load()) return false;
      copies.fetch_add(1);
      copy_made = true;
      return true;
    };
    return p;
  }
};

class VoiceDuringACall : public ::testing::Test {
 protected:
  void SetUp() override {
    ring_ = static_cast<MicRing*>(std::aligned_alloc(4096, vz_mic_bytes()));
    vz_mic_init(ring_);
    ::setenv("VZ_VOICE_RVC_EP", "cpu", 1);
    ::unsetenv("VZ_VOICE_RVC_BLOCK_MS");
  }
  void TearDown() override {
    hang_up();
    if (port_) port_->load_voice(std::nullopt);
    std::free(ring_);
  }

  // The call: the feed worker with the product's ports (four passes a second), the microphone's
  // tone and the call program's reading of the ring, from 300 ms on.
  void call() {
    port_ = std::make_unique<LiveVoicePort>(voices_.ports());
    mic_.call_reads(ring_);
    worker_ = std::make_unique<MicExtWorker>(mic_.ports);
    worker_->pass();
    ASSERT_TRUE(worker_->running());
    threads_.emplace_back([this] {
      while (!stop_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        worker_->pass();
      }
    });
    threads_.emplace_back([this] { mic_.play_tone_until(stop_); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    threads_.emplace_back([this] {
      const int64_t first = vz_mic_frame_at(vz_mic_host_ticks(), kRate);
      std::vector<float> part(kRate);
      int64_t at = first;
      while (!stop_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int64_t now = vz_mic_frame_at(vz_mic_host_ticks(), kRate);
        const auto n = static_cast<uint32_t>(std::min<int64_t>(now - at, kRate));
        if (n == 0) continue;
        vz_mic_read(ring_, kRate, at, part.data(), n);
        at += n;
        std::lock_guard lock(heard_mutex_);
        heard_.insert(heard_.end(), part.begin(), part.begin() + n);
      }
    });
  }

  void hang_up() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
    if (worker_) worker_->stop_feed();
  }

  void choose(const std::optional<std::string>& id) {
    if (!id) return port_->load_voice(std::nullopt);
    port_->load_voice(voices::WantedVoice{.id = *id, .folders = {"/voices/" + *id}});
  }

  // What the stage plays: the converted voice alone, once a hand-over is over.
  struct Playing {
    bool converted = false;
    voices::RvcOptions options;
  };
  Playing playing() {
    std::lock_guard lock(worker_->state()->mutex);
    const auto* stage = dynamic_cast<voices::ConversionStage*>(worker_->state()->feed.stage.get());
    if (!stage || !stage->stream() || stage->handing_over()) return {};
    return {stage->stream()->gain >= 1.0f, stage->stream()->options};
  }

  static bool wait_for(const std::function<bool()>& done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Waits until the stage plays voice `id` converted at a rung with this block and context.
  bool wait_for_rung(const std::string& id, uint32_t block_ms, uint32_t extra_ms, double seconds = 30) {
    return wait_for(
        [&] {
          const auto outcome = voices::last_voice_outcome();
          if (!outcome || outcome->voice_id != id || outcome->state != voices::VoiceLoadState::kOn) return false;
          const Playing p = playing();
          return p.converted && p.options.block_ms == block_ms && p.options.extra_ms == extra_ms;
        },
        seconds);
  }

  // The longest run of exact zeros the call heard so far, in samples.
  size_t longest_silence() {
    std::lock_guard lock(heard_mutex_);
    size_t longest = 0, run = 0;
    for (float v : heard_) {
      run = v == 0.0f ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    return longest;
  }

  StandInVoices voices_;
  MicRing* ring_ = nullptr;
  test::ProductMicPorts mic_;
  std::unique_ptr<LiveVoicePort> port_;
  std::unique_ptr<MicExtWorker> worker_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  std::mutex heard_mutex_;
  std::vector<float> heard_;
};

TEST_F(VoiceDuringACall, SwitchingBetweenVoicesAndBackToHerOwnNeverFallsSilent) {
  call();
  choose("first");
  ASSERT_TRUE(wait_for_rung("first", 100, 1000));
  choose("second");
  ASSERT_TRUE(wait_for_rung("second", 100, 1000));
  choose(std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  hang_up();
  EXPECT_LE(longest_silence(), kLongestSilence);
}

// The float voice converts for the call (100 ms blocks, 1000 ms of context, a 58 ms step) while the
// 8-bit copy is fitted: alone its step at 2500 ms of context takes 53 ms and keeps up; beside the
// running voice it would take longer and fall to the shorter context.
TEST_F(VoiceDuringACall, TheEightBitCopysReloadIsFittedAsAloneAndTakesOverWithoutSilence) {
  voices_.int8_ms_per_s = 20;
  call();
  choose("copied");
  ASSERT_TRUE(wait_for_rung("copied", 100, 2500, 40));
  EXPECT_EQ(voices_.copies.load(), 1);
  hang_up();
  EXPECT_LE(longest_silence(), kLongestSilence);
}

// The 8-bit copy is made but doesn't load: the float voice goes on converting for the call.
TEST_F(VoiceDuringACall, AReloadThatFailsLeavesTheRunningVoiceConverting) {
  voices_.int8_ms_per_s = 20;
  voices_.copy_broken = true;
  call();
  choose("copied");
  ASSERT_TRUE(wait_for_rung("copied", 100, 1000));
  ASSERT_TRUE(wait_for([&] { return voices_.failed_loads.load() == 1; }, 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));    // a stage would have taken a new slot by now
  EXPECT_TRUE(wait_for([&] { return playing().converted; }, 5));  // a late block's fade back may be under way
  ASSERT_TRUE(voices::last_voice_outcome());
  EXPECT_EQ(voices::last_voice_outcome()->state, voices::VoiceLoadState::kOn);
  hang_up();
  EXPECT_LE(longest_silence(), kLongestSilence);
}

// Fitted on an idle machine (100 ms blocks, 1000 ms of context); the machine then gets 2.4 times
// slower, so that step takes 139 ms: fitted again, 200 ms blocks with the encoder reading 500 ms
// (91 ms) keep up. Quiet again, that step takes 38 ms, and the shorter block would keep up with room
// to spare: fitted again, back to 100 ms blocks.
TEST_F(VoiceDuringACall, AMachineThatGetsBusyAndThenQuietIsFittedAgainEachTimeWithoutSilence) {
  call();
  choose("steady");
  ASSERT_TRUE(wait_for_rung("steady", 100, 1000));
  voices_.machine->load = 2.4;
  ASSERT_TRUE(wait_for_rung("steady", 200, 1000));
  EXPECT_EQ(playing().options.content_ms, 500u);
  voices_.machine->load = 1.0;
  ASSERT_TRUE(wait_for_rung("steady", 100, 1000));
  hang_up();
  EXPECT_LE(longest_silence(), kLongestSilence);
}

}  // namespace
}  // namespace vz::app
