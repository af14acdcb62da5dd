#pragma once
// A VoiceModel that gives back its input: the window's newest out_frames × 10 ms, brought from 16 to
// 48 kHz by linear interpolation, so converted audio is the user's voice delayed (or, told so, an
// octave up, so that a listener tells it from the dry voice). It can move a fake
// clock per step, fail, or return a longer result than asked for.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vz/voices/rvc_model.h"

namespace vz::voices::test {

struct FakeClock {
  std::atomic<int64_t> now_ns{1'000'000'000};
  void advance_ms(double ms) { now_ns.fetch_add(static_cast<int64_t>(ms * 1e6)); }
};

// A processor the stand-in models share: a convert with busy time takes it on the wall clock,
// times the machine's load, and shares it evenly with every other convert running at once.
struct FakeMachine {
  std::atomic<double> load{1.0};
  std::atomic<int> running{0};
};

struct FakeModelControl {
  std::atomic<int> converts{0};
  std::atomic<int> resets{0};
  std::atomic<int> skips{0};         // skip_block calls
  std::atomic<double> step_ms{0.0};  // fake time each convert takes
  std::atomic<bool> failing{false};
  std::atomic<std::size_t> extra{0};     // samples of 100.0 appended past the real result
  std::atomic<bool> octave_up{false};    // the result is 2x²: a tone comes back an octave up
  std::atomic<double> busy_ms{0.0};      // real time each convert takes on an idle machine
  std::shared_ptr<FakeMachine> machine;  // set before the model converts; none: one of its own
};

class FakeVoiceModel final : public VoiceModel {
 public:
  FakeVoiceModel(std::size_t window_len, std::size_t out_frames, std::shared_ptr<FakeModelControl> control,
                 std::shared_ptr<FakeClock> clock);
  Result<std::span<const float>> convert(std::span<const float> window) override;
  void reset() override { control_->resets.fetch_add(1); }
  void skip_block() override { control_->skips.fetch_add(1); }
  std::vector<std::pair<std::string, double>> timings() const override { return {}; }

 private:
  std::size_t window_len_;
  std::size_t out_frames_;
  std::shared_ptr<FakeModelControl> control_;
  std::shared_ptr<FakeClock> clock_;
  std::vector<float> out_;
};

}  // namespace vz::voices::test
